#pragma once

// Variable-length numbers, as the print's spool and call tape write them: 7-bit groups, lowest
// first, the high bit set on every byte but the last. A 64-bit number takes at most ten bytes,
// the tenth holding only its highest bit.

#include <cstddef>
#include <cstdint>

namespace krw::text {

inline constexpr std::size_t kMaxVarintBytes = 10;

// Writes `value` to `bytes` (room for kMaxVarintBytes); returns how many bytes it took.
inline std::size_t PutVarint64(uint64_t value, char* bytes) {
  std::size_t count = 0;
  while (value >= 0x80) {
    bytes[count++] = static_cast<char>(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  bytes[count++] = static_cast<char>(static_cast<uint8_t>(value));
  return count;
}

// Reads one number, `next()` giving each byte (it raises at the end of the data, for a number
// cut short). False for a number no 64-bit value writes: more than ten bytes, or a tenth byte
// with bits past the 64th; a damaged file is refused, never shifted past the width.
template <typename NextByte>
bool GetVarint64(NextByte&& next, uint64_t& value) {
  uint64_t result = 0;
  for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
    const uint8_t byte = static_cast<uint8_t>(next());
    if (i == kMaxVarintBytes - 1 && byte > 1) return false;
    result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      value = result;
      return true;
    }
  }
  return false;
}

}  // namespace krw::text
