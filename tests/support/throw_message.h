#pragma once

// Asserting the exact message of an exception, the one way the suites do it:
//   KRW_EXPECT_THROW_MSG(dataset->FieldByName("X"), Exception, "Campo 'X' não encontrado");
// or, where a table of cases compares messages, test::ThrownMessage<E>([&] { ... }).

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "krw/platform.h"

namespace krw::test {

// The message of the exception of type E that `action` raises. Fails the test, and returns an
// empty text, when it raises none or one of another type.
template <class E = Exception, class Action>
std::string ThrownMessage(Action&& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "expected " << typeid(E).name() << ", got " << typeid(e).name() << ": "
                  << e.what();
    return std::string();
  }
  ADD_FAILURE() << "no exception";
  return std::string();
}

}  // namespace krw::test

#define KRW_EXPECT_THROW_MSG(statement, exception_type, message) \
  EXPECT_EQ(::krw::test::ThrownMessage<exception_type>([&] { statement; }), message)
