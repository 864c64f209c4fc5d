// The report definition parser on any text: it reads a definition or refuses the text with the
// host's Exception (naming the file and line). Any other exception, a crash, a hang or a
// sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "krw/host/definition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const krw::render::Definition definition = krw::render::ParseDefinition(text, "fuzz.toml");
    (void)definition;
  } catch (const krw::Exception&) {
  }
  return 0;
}
