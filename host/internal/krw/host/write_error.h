#pragma once

// The one message of a write that failed, wherever the program writes what a user asked for (the
// print's output, a listing, a spreadsheet's parts): "erro ao gravar a saída: REASON", or with
// the file named, "erro ao gravar a saída 'FILE': REASON", REASON being the system's text for the
// error number. Every writer raises it through here, so the user reads one sentence for a full
// disk whichever format was being written.

#include <string>
#include <string_view>

#include "krw/export.h"

namespace krw::text {

KRW_HOST_API std::string WriteErrorMessage(int error_number);
KRW_HOST_API std::string WriteErrorMessage(std::string_view file, int error_number);

// Raises Exception with WriteErrorMessage.
[[noreturn]] KRW_HOST_API void ThrowWriteError(int error_number);
[[noreturn]] KRW_HOST_API void ThrowWriteError(std::string_view file, int error_number);

}  // namespace krw::text
