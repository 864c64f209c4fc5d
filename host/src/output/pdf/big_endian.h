#pragma once

// Big-endian integers appended to a byte string, as font files and ICC profiles store them.

#include <cstdint>
#include <string>

namespace krw::render {

inline void PutU16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 8 & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

inline void PutU32(std::string& out, uint32_t value) {
  PutU16(out, value >> 16);
  PutU16(out, value & 0xFFFF);
}

}  // namespace krw::render
