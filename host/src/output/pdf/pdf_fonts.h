#pragma once

// The fonts of a PDF: the characters each face is used for, the codes that name them in the
// pages' contents, and the objects that embed the face (its subset, its widths, the map from
// character code to character id, from character id to glyph, and the ToUnicode map).

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "output/pdf/pdf_file.h"
#include "output/pdf/true_type.h"

namespace krw::render::pdf {

// A character as a face draws it: its glyph and its advance, in font units and in em.
struct FaceChar {
  uint16_t glyph = 0, advance = 0;
  double in_em = 0;
};

// A face as the document uses it: the characters met. A page names a character by a code that
// depends on the character alone (CharacterCode), so that a page's bytes are the same whoever
// renders it and whatever was rendered before; the character ids (each naming one glyph and one
// character, so that the text extracts exactly even where two characters share a glyph or the
// face lacks one) are given when the fonts are written, in the characters' order (CharacterIds).
class FaceUse {
 public:
  const TrueTypeFont* face = nullptr;
  std::string resource;  // "F1", "F2"
  // The face's place among the document's: 0 regular, 1 bold, 2 on the fallback faces.
  uint32_t index = 0;

  // The glyph and advance of `code`, which becomes one of the characters the face is used for;
  // raises past the 65,534 characters a font of the file names.
  const FaceChar& Use(char32_t code) {
    if (code < 256 && latin_met_[code]) return latin_[code];
    return Meet(code);
  }
  // The glyph of `code` in the face, without using it.
  uint16_t GlyphOf(char32_t code) const {
    return code < 256 && latin_met_[code] ? latin_[code].glyph : face->GlyphOf(code);
  }
  bool Used() const { return count_ > 0; }
  // The characters met since the last call, in the order met (a page worker's chunk hands them
  // to the document's renderer, which uses them in turn).
  void TakeFresh(std::vector<char32_t>& into);
  // The characters used, ascending, each as the face draws it: character id k + 1 names the
  // k-th (0 is the missing glyph).
  std::vector<std::pair<char32_t, FaceChar>> CharacterIds() const;

 private:
  const FaceChar& Meet(char32_t code);

  FaceChar latin_[256] = {};  // characters below U+0100
  bool latin_met_[256] = {};
  std::unordered_map<char32_t, FaceChar> others_;
  std::vector<char32_t> fresh_;
  std::size_t count_ = 0;
};

// The code of character `code` in a page's strings: one byte below U+0080, two bytes
// 0x8000 + (code - 0x80) up to U+407F, three bytes 0xC00000 + code beyond. Returns its length
// and writes its bytes, the first first, into `bytes`.
inline int CharacterCode(char32_t code, unsigned char bytes[3]) {
  if (code < 0x80) {
    bytes[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (code < 0x4080) {
    const uint32_t value = 0x8000 + (code - 0x80);
    bytes[0] = static_cast<unsigned char>(value >> 8);
    bytes[1] = static_cast<unsigned char>(value & 0xFF);
    return 2;
  }
  const uint32_t value = 0xC00000 + code;
  bytes[0] = static_cast<unsigned char>(value >> 16);
  bytes[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  bytes[2] = static_cast<unsigned char>(value & 0xFF);
  return 3;
}

// Writes the face's subset and its dictionaries; returns the font's object number.
int WriteFont(PdfFile& file, const FaceUse& use);

// The character of each character code, for text extraction.
std::string ToUnicode(const std::vector<std::pair<char32_t, FaceChar>>& characters);

}  // namespace krw::render::pdf
