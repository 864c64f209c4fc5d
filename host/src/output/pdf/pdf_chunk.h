#pragma once

// The output of a chunk of pages rendered on a page worker, as it travels to the print's thread:
// numbers are four bytes, little-endian; a chunk ends where its bytes do.
//
//   faces, then for each face the characters the worker met first in this chunk (count, then
//   each); then for each page its contents, deflated (length, bytes).
//
// A page's contents name each character by a code of the character's own (CharacterCode), so
// they are final where they are rendered; the print's thread only adds the characters to its
// faces, whose ids the fonts give when they are written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "krw/host/render_sink.h"
#include "output/pdf/pdf_content.h"
#include "output/pdf/pdf_file.h"
#include "output/pdf/pdf_fonts.h"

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

// A page worker's chunk of pages on its way (one per worker).
class PageChunk {
 public:
  // A page rendered: its contents deflated into the chunk.
  void AddPage(std::string_view content) {
    deflater_.Compress(content, compressed_);
    PutWord(pages_, static_cast<uint32_t>(compressed_.size()));
    pages_ += compressed_;
  }

  // The chunk rendered so far, into `into`, with the characters the `count` faces (by
  // FaceUse::index) met first in it.
  void Take(std::string& into, FaceUse* const* faces, std::size_t count) {
    into.clear();
    PutWord(into, static_cast<uint32_t>(count));
    for (std::size_t f = 0; f < count; ++f) {
      faces[f]->TakeFresh(fresh_);
      PutWord(into, static_cast<uint32_t>(fresh_.size()));
      for (const char32_t code : fresh_) PutWord(into, code);
    }
    into += pages_;
    pages_.clear();
  }

  // On the document's thread: the characters of `chunk` used in `faces`, then
  // `page(compressed)` for each of its pages, in order.
  template <typename Page>
  static void ForEachPage(std::string_view chunk, FaceUse* const* faces, std::size_t count,
                          Page page) {
    ChunkReader in(chunk);
    if (in.Word() != count) throw Exception("arquivo temporário da impressão inválido");
    for (std::size_t f = 0; f < count; ++f) {
      for (uint32_t n = in.Word(); n > 0; --n) {
        const uint32_t code = in.Word();
        if (code > 0x10FFFF) throw Exception("arquivo temporário da impressão inválido");
        faces[f]->Use(static_cast<char32_t>(code));
      }
    }
    while (!in.AtEnd()) page(in.Bytes(in.Word()));
  }

 private:
  std::string pages_, compressed_;
  std::vector<char32_t> fresh_;
  Deflater deflater_;
};

}  // namespace krw::render::pdf
