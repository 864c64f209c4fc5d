#pragma once

// Host types are defined once, in the shared krwhost library, with default visibility, so that an
// exception thrown in one module is caught in another and a class test sees one type.
#if defined(_WIN32)
#if defined(KRW_BUILDING_HOST)
#define KRW_HOST_API __declspec(dllexport)
#else
#define KRW_HOST_API __declspec(dllimport)
#endif
#define KRW_EXPORT __declspec(dllexport)
#else
#define KRW_HOST_API __attribute__((visibility("default")))
#define KRW_EXPORT __attribute__((visibility("default")))
#endif
