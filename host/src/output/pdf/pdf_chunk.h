#pragma once

// The output of a chunk of pages rendered on a page worker, as it travels to the print's thread
// and back: numbers are four bytes, little-endian; a chunk ends where its bytes do.
//
//   rendered: faces, then for each face its characters (count, then each in the order the
//             chunk first used it: its id on the worker is its place, from 1); then for each page
//             its contents (length, bytes, with each string of ids bare) and their GlyphSpans.
//   settled:  the same, each character replaced by the document's id for it.
//   complete: for each page its contents, deflated (length, bytes).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "krw/host/render_sink.h"

namespace krw::render::pdf {

inline void PutWord(std::string& out, uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(bytes, 4);
}

// Reads the chunk `bytes` from `at`; raises on bytes that do not hold what is asked.
class ChunkReader {
 public:
  explicit ChunkReader(std::string_view bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ == bytes_.size(); }
  std::size_t Offset() const { return at_; }
  uint32_t Word() {
    Need(4);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    }
    at_ += 4;
    return value;
  }
  std::string_view Bytes(std::size_t size) {
    Need(size);
    const std::string_view view = bytes_.substr(at_, size);
    at_ += size;
    return view;
  }

 private:
  void Need(std::size_t size) const {
    if (bytes_.size() - at_ < size) throw Exception("arquivo temporário da impressão inválido");
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Overwrites the word at `offset` of `bytes`.
inline void SetWord(std::string& bytes, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace krw::render::pdf
