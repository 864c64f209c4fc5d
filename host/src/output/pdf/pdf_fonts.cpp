// The fonts' objects: each face's subset and its dictionaries.

#include "output/pdf/pdf_fonts.h"

#include <algorithm>
#include <iterator>

#include "output/pdf/pdf_name.h"

namespace krw::render::pdf {

uint16_t FaceUse::Id(char32_t code) {
  uint16_t* slot = nullptr;
  if (code < 256) {
    slot = &latin[code];
    if (*slot != 0) return *slot;
  } else {
    const auto found = others.find(code);
    if (found != others.end()) return found->second;
  }
  // Two bytes name a character in the page's text: past the last id a character would be
  // drawn as the missing glyph and lost to the text, with no word. That is an error.
  if (glyphs.size() >= 0xFFFF) {
    throw Exception("o documento usa mais de 65534 caracteres diferentes na fonte '" +
                    face->Family() + "', mais do que uma fonte do PDF distingue");
  }
  const uint16_t glyph = face->GlyphOf(code);
  const auto id = static_cast<uint16_t>(glyphs.size());
  glyphs.push_back(glyph);
  codes.push_back(code);
  advances.push_back(static_cast<uint16_t>(face->Advance(glyph)));
  if (slot != nullptr) {
    *slot = id;
  } else {
    others.emplace(code, id);
  }
  return id;
}

void FaceUse::Forget() {
  glyphs.assign(1, 0);
  codes.assign(1, 0);
  advances.assign(1, 0);
  std::fill(std::begin(latin), std::end(latin), uint16_t{0});
  others.clear();
}

int WriteFont(PdfFile& file, const FaceUse& use) {
  const TrueTypeFont& face = *use.face;
  std::vector<bool> used(static_cast<std::size_t>(face.GlyphCount()), false);
  for (const uint16_t glyph : use.glyphs) used[glyph] = true;
  // The subset's tag: six letters from the glyphs it holds, the same for the same print.
  uint32_t hash = 2166136261u;
  for (const uint16_t glyph : use.glyphs) hash = (hash ^ glyph) * 16777619u;
  std::string name;
  for (int i = 0; i < 6; ++i) {
    name.push_back(static_cast<char>('A' + hash % 26));
    hash /= 26;
  }
  // The face's own name is outside text: written as a PDF name, within the 127 bytes a
  // reader takes with the tag.
  name += "+" + PdfName(face.PostScriptName(), "Font", 127 - name.size() - 1);

  const double per_unit = 1000.0 / face.UnitsPerEm();
  const int font = file.Reserve(), cid_font = file.Reserve(), descriptor = file.Reserve();
  const int program = file.Reserve(), to_unicode = file.Reserve(), cid_map = file.Reserve();

  const std::string subset = face.Subset(used);
  file.StreamObject(program, "/Length1 " + std::to_string(subset.size()), subset);

  std::string map;
  for (const uint16_t glyph : use.glyphs) {
    map.push_back(static_cast<char>(glyph >> 8));
    map.push_back(static_cast<char>(glyph & 0xFF));
  }
  file.StreamObject(cid_map, "", map);
  file.StreamObject(to_unicode, "", ToUnicode(use));

  file.BeginObject(descriptor);
  const int* box = face.BoundingBox();
  std::string text = "<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 /FontBBox [";
  for (int i = 0; i < 4; ++i) {
    text += (i == 0 ? "" : " ") + std::to_string(static_cast<long>(box[i] * per_unit));
  }
  text += "] /ItalicAngle ";
  AppendNumber(text, face.ItalicAngle());
  text += " /Ascent " + std::to_string(static_cast<long>(face.Ascender() * per_unit));
  text += " /Descent " + std::to_string(static_cast<long>(face.Descender() * per_unit));
  text += " /CapHeight " + std::to_string(static_cast<long>(face.CapHeight() * per_unit));
  text += " /StemV 80 /FontFile2 " + std::to_string(program) + " 0 R >>\nendobj\n";
  file.Write(text);

  file.BeginObject(cid_font);
  text = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
         " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
         " /FontDescriptor " +
         std::to_string(descriptor) + " 0 R /CIDToGIDMap " + std::to_string(cid_map) +
         " 0 R /W [0 [";
  for (std::size_t id = 0; id < use.advances.size(); ++id) {
    text += id % 16 == 0 ? "\n" : " ";
    AppendInt(text, static_cast<long>(use.advances[id] * per_unit));
  }
  text += "]] >>\nendobj\n";
  file.Write(text);

  file.BeginObject(font);
  file.Write("<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
             " /Encoding /Identity-H /DescendantFonts [" + std::to_string(cid_font) +
             " 0 R] /ToUnicode " + std::to_string(to_unicode) + " 0 R >>\nendobj\n");
  return font;
}

std::string ToUnicode(const FaceUse& use) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  const std::size_t count = use.codes.size() - 1;
  for (std::size_t first = 1; first <= count; first += 100) {
    const std::size_t last = std::min(count, first + 99);
    out += std::to_string(last - first + 1) + " beginbfchar\n";
    for (std::size_t id = first; id <= last; ++id) {
      const char32_t code = use.codes[id];
      out += '<';
      AppendHex4(out, static_cast<unsigned>(id));
      out += "> <";
      if (code >= 0x10000) {
        AppendHex4(out, 0xD800 + ((code - 0x10000) >> 10));
        AppendHex4(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        AppendHex4(out, code);
      }
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

}  // namespace krw::render::pdf
