#pragma once

// The fonts of a PDF: the characters each face is used for, under character ids of the
// document's own, and the objects that embed the face (its subset, its widths, the map from
// character id to glyph and the ToUnicode map from character id to character).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "output/pdf/pdf_file.h"
#include "output/pdf/true_type.h"

namespace krw::render::pdf {

// A face as the document uses it: the characters met, each given a character id of the
// document's own (1, 2, ... in the order met; 0 is the face's missing glyph) that names one
// glyph and one character, so that the text extracts exactly even where two characters share
// a glyph or the face lacks one.
struct FaceUse {
  const TrueTypeFont* face = nullptr;
  std::string resource;               // "F1", "F2"
  std::vector<uint16_t> glyphs{0};    // per character id
  std::vector<char32_t> codes{0};     // per character id
  std::vector<uint16_t> advances{0};  // per character id, font units
  uint16_t latin[256] = {};           // the id of characters below U+0100; 0: not yet met
  std::unordered_map<char32_t, uint16_t> others;
  // The face's place among the document's: 0 regular, 1 bold, 2 on the fallback faces.
  uint32_t index = 0;

  // The character id of `code`, given on its first use; raises past the 65,534 ids two bytes
  // name.
  uint16_t Id(char32_t code);
  bool Used() const { return glyphs.size() > 1; }
  // Forgets every character id (a page worker's, at the start of each chunk of pages).
  void Forget();
};

// Writes the face's subset and its dictionaries; returns the font's object number.
int WriteFont(PdfFile& file, const FaceUse& use);

// The character of each character id, for text extraction.
std::string ToUnicode(const FaceUse& use);

}  // namespace krw::render::pdf
