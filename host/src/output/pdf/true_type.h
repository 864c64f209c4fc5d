#pragma once

// TrueType fonts as the PDF writer needs them: the metrics and the character map of a face read
// from its file, a subset of the face holding only the glyphs a document uses, and the search
// for a family's regular and bold faces among the program's own and the system's fonts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace krw::render {

class TrueTypeFont {
 public:
  // Reads a face from the bytes of a .ttf file; raises Exception naming `path` when the file is
  // not a TrueType font with outlines in 'glyf'.
  TrueTypeFont(std::string bytes, std::string path);

  const std::string& Path() const { return path_; }
  // From the 'name' table: the family (typographic family when given), the subfamily ("Bold",
  // "Book", "Regular"...) and the PostScript name; empty when absent.
  const std::string& Family() const { return family_; }
  const std::string& Subfamily() const { return subfamily_; }
  const std::string& PostScriptName() const { return postscript_name_; }
  bool IsBold() const { return bold_; }
  bool IsItalic() const { return italic_; }

  int UnitsPerEm() const { return units_per_em_; }
  // 'hhea' ascender (positive) and descender (negative), in font units.
  int Ascender() const { return ascender_; }
  int Descender() const { return descender_; }
  // 'head' bounding box of all glyphs, font units: x min, y min, x max, y max.
  const int* BoundingBox() const { return bbox_; }
  double ItalicAngle() const { return italic_angle_; }
  // The height of capital letters above the baseline, font units: the 'OS/2' table's
  // sCapHeight (version 2 on), else the top of the glyph of "H", else the bounding box's top.
  int CapHeight() const { return cap_height_; }
  int GlyphCount() const { return glyph_count_; }

  // The glyph of a character, 0 when the face lacks it.
  uint16_t GlyphOf(char32_t code) const;
  // The glyph's advance width in font units.
  int Advance(uint16_t glyph) const;

  // A font file holding the glyphs marked in `used` (indexed by glyph id; glyph 0 is always
  // kept) and the glyphs their composites are built from, under their original ids: the glyphs
  // not kept are empty. Its tables are those a PDF reader needs to draw the glyphs.
  std::string Subset(const std::vector<bool>& used) const;

 private:
  struct Table {
    uint32_t offset = 0, length = 0;
  };
  Table Find(const char* tag) const;
  std::string_view Bytes(const Table& table) const;
  void ReadNames();
  void ReadCharacterMap();
  // The glyph's bytes in 'glyf' (empty for a glyph with no outline).
  std::string_view GlyphBytes(uint16_t glyph) const;
  void Components(uint16_t glyph, std::vector<uint16_t>& out) const;
  void CheckComposites() const;

  std::string bytes_;
  std::string path_;
  std::string family_, subfamily_, postscript_name_;
  bool bold_ = false, italic_ = false;
  int units_per_em_ = 1000;
  int ascender_ = 0, descender_ = 0;
  int bbox_[4] = {0, 0, 0, 0};
  double italic_angle_ = 0;
  int cap_height_ = 0;
  int glyph_count_ = 0;
  int long_metrics_ = 0;
  bool long_loca_ = false;
  std::vector<uint32_t> loca_;      // glyph_count_ + 1 offsets into 'glyf'
  std::vector<uint16_t> advances_;  // per glyph
  std::vector<uint16_t> bmp_;       // glyph per code point below U+10000
  struct Group {
    uint32_t first, last, glyph;
  };
  std::vector<Group> groups_;  // code points from U+10000 (cmap format 12), sorted
  std::vector<std::pair<std::string, Table>> tables_;  // tag, place in bytes_
};

// The faces of a family for the PDF: the regular one and the bold one.
struct FontFamily {
  std::shared_ptr<const TrueTypeFont> regular;
  std::shared_ptr<const TrueTypeFont> bold;
};

// Finds the regular and bold faces of `family` ("DejaVu Sans"): first in the program's own fonts
// folder (share/krw/fonts beside the program, or in the install tree above it), then in the
// system's font folders (os::FontFolders), matching the 'name' table's family and the face's
// weight; a family without a bold face uses its regular face for both. Faces are read once per
// process and shared by the prints. Raises Exception "fonte não encontrada: '<family>'" when the
// family has no face.
FontFamily FindFontFamily(const std::string& family);

}  // namespace krw::render
