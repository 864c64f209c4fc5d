#include "krw/host/write_error.h"

#include <cstring>

#include "krw/platform.h"

namespace krw::text {
namespace {

constexpr std::string_view kWriteFailed = "erro ao gravar a saída";

}  // namespace

std::string WriteErrorMessage(int error_number) {
  return std::string(kWriteFailed) + ": " + std::strerror(error_number);
}

std::string WriteErrorMessage(std::string_view file, int error_number) {
  return std::string(kWriteFailed) + " '" + std::string(file) + "': " + std::strerror(error_number);
}

void ThrowWriteError(int error_number) {
  throw Exception(WriteErrorMessage(error_number));
}

void ThrowWriteError(std::string_view file, int error_number) {
  throw Exception(WriteErrorMessage(file, error_number));
}

}  // namespace krw::text
