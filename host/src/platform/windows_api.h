#pragma once

// The Win32 headers as the platform layer includes them: without the min/max macros that would
// break std::min, without the rarely used parts, and winsock2.h before windows.h, which would
// bring the older socket header otherwise. Only the platform layer's Windows files include it.

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <winsock2.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif
