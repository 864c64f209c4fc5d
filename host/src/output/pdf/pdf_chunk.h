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

// Overwrites the word at `offset` of `bytes`.
inline void SetWord(std::string& bytes, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A page worker's chunk of pages on its way (one per worker), and the steps of the others.
class PageChunk {
 public:
  // A page rendered, its strings of ids noted in `spans`.
  void AddPage(std::string_view content, const std::vector<GlyphSpan>& spans) {
    PutWord(pages_, static_cast<uint32_t>(content.size()));
    pages_.append(content);
    PutWord(pages_, static_cast<uint32_t>(spans.size()));
    for (const GlyphSpan& span : spans) {
      PutWord(pages_, span.offset);
      PutWord(pages_, span.count);
      PutWord(pages_, span.face);
    }
  }

  // The chunk rendered so far, into `into`, with the characters of the `count` faces (by
  // FaceUse::index), which then forget their ids: the next chunk's start afresh.
  void Take(std::string& into, FaceUse* const* faces, std::size_t count) {
    into.clear();
    PutWord(into, static_cast<uint32_t>(count));
    for (std::size_t f = 0; f < count; ++f) {
      FaceUse& use = *faces[f];
      PutWord(into, static_cast<uint32_t>(use.codes.size() - 1));
      for (std::size_t id = 1; id < use.codes.size(); ++id) PutWord(into, use.codes[id]);
      use.Forget();
    }
    into += pages_;
    pages_.clear();
  }

  // On the document's thread, chunk after chunk in page order: each character of `chunk` gets
  // the document's id from `faces`, in the order the chunk first used them.
  static void Settle(std::string& chunk, FaceUse* const* faces, std::size_t count) {
    ChunkReader in(chunk);
    if (in.Word() != count) throw Exception("arquivo temporário da impressão inválido");
    for (std::size_t f = 0; f < count; ++f) {
      for (uint32_t n = in.Word(); n > 0; --n) {
        const std::size_t at = in.Offset();
        SetWord(chunk, at, faces[f]->Id(static_cast<char32_t>(in.Word())));
      }
    }
  }

  // After Settle: each page's contents under the document's ids, deflated.
  void Complete(std::string& chunk) {
    ChunkReader in(chunk);
    ids_.resize(in.Word());
    for (std::vector<uint16_t>& ids : ids_) {
      ids.assign(1, 0);
      for (uint32_t n = in.Word(); n > 0; --n) ids.push_back(static_cast<uint16_t>(in.Word()));
    }
    std::string complete;
    while (!in.AtEnd()) {
      const std::string_view content = in.Bytes(in.Word());
      spans_.resize(in.Word());
      for (GlyphSpan& span : spans_) span = {in.Word(), in.Word(), in.Word()};
      deflater_.Compress(RemapGlyphs(content, spans_.data(), spans_.size(), ids_, content_),
                         compressed_);
      PutWord(complete, static_cast<uint32_t>(compressed_.size()));
      complete += compressed_;
    }
    chunk.swap(complete);
  }

  // Calls `page(compressed)` for each page of a completed chunk, in order.
  template <typename Page>
  static void ForEachPage(std::string_view chunk, Page page) {
    ChunkReader in(chunk);
    while (!in.AtEnd()) page(in.Bytes(in.Word()));
  }

 private:
  std::string pages_;
  std::vector<GlyphSpan> spans_;
  std::vector<std::vector<uint16_t>> ids_;
  std::string content_, compressed_;
  Deflater deflater_;
};

}  // namespace krw::render::pdf
