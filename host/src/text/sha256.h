#pragma once

// SHA-256 (FIPS 180-4), for the returns book's fingerprint of a file's bytes. Fed in pieces of
// any size; the digest is the same as of the bytes fed at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "krw/export.h"

namespace krw::text {

class KRW_HOST_API Sha256 {
 public:
  Sha256();
  void Update(const void* data, std::size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The digest as 64 lower-case hexadecimal digits. The object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const unsigned char* block);

  std::array<uint32_t, 8> state_;
  std::array<unsigned char, 64> pending_{};
  std::size_t pending_size_ = 0;
  uint64_t total_bytes_ = 0;
};

}  // namespace krw::text
