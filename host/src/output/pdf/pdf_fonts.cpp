// The fonts' objects: each face's subset and its dictionaries.

#include "output/pdf/pdf_fonts.h"

#include <algorithm>
#include <iterator>

#include "output/pdf/pdf_name.h"

namespace krw::render::pdf {

// Use comes here for a code below 256 not met before, and for every other code, met or not, so
// above Latin this is also the lookup. A null slot means the character belongs in others_. The
// returned reference survives later calls: latin_ is a fixed array, and an unordered_map keeps its
// elements in place when it rehashes.
const FaceChar& FaceUse::Meet(char32_t code) {
  FaceChar* slot = nullptr;
  if (code < 256) {
    slot = &latin_[code];
  } else {
    const auto found = others_.find(code);
    if (found != others_.end()) return found->second;
  }
  // A font of the file names its characters by ids of two bytes: past the last id a character
  // would be drawn as the missing glyph and lost to the text, with no word. That is an error.
  if (count_ >= 0xFFFE) {
    // Characters met before have returned already, so a full face still serves them and only a new
    // one raises. With count_ at 65533 one more is accepted and takes the last id, 65534; the next
    // one ends here.
    throw Exception("o documento usa mais de 65534 caracteres diferentes na fonte '" +
                    face->Family() + "', mais do que uma fonte do PDF distingue");
  }
  FaceChar met;
  met.glyph = face->GlyphOf(code);
  met.advance = static_cast<uint16_t>(face->Advance(met.glyph));
  met.in_em = met.advance / static_cast<double>(face->UnitsPerEm());
  ++count_;
  // Only a first meeting reaches this line, so a character is handed over by TakeFresh at most
  // once.
  fresh_.push_back(code);
  if (slot != nullptr) {
    latin_met_[code] = true;
    return *slot = met;
  }
  return others_.emplace(code, met).first->second;
}

void FaceUse::TakeFresh(std::vector<char32_t>& into) {
  // The swap hands the list over without copying and leaves the caller's former contents in
  // fresh_, which the clear then drops.
  into.swap(fresh_);
  fresh_.clear();
}

std::vector<std::pair<char32_t, FaceChar>> FaceUse::CharacterIds() const {
  std::vector<std::pair<char32_t, FaceChar>> characters;
  characters.reserve(count_);
  for (char32_t code = 0; code < 256; ++code) {
    if (latin_met_[code]) characters.emplace_back(code, latin_[code]);
  }
  const std::size_t latin = characters.size();
  characters.insert(characters.end(), others_.begin(), others_.end());
  // The map's order depends on hashing, and ids taken from it could differ between equal prints.
  // Only this tail needs sorting: the Latin part was gathered in ascending order and lies wholly
  // below it.
  std::sort(characters.begin() + static_cast<std::ptrdiff_t>(latin), characters.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return characters;
}

namespace {

// A code's bytes as hex digits: two for each byte.
void AppendCodeHex(std::string& out, char32_t character) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  unsigned char bytes[3];
  // U+0041 gives "41", U+00E9 gives "8069" (0x8000 + 0x69).
  const int length = CharacterCode(character, bytes);
  for (int i = 0; i < length; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
}

// The byte lengths of the codes CharacterCode gives, as a CMap declares them.
constexpr const char* kCodeSpace =
    "3 begincodespacerange\n<00> <7F>\n<8000> <BFFF>\n<C00000> <FFFFFF>\nendcodespacerange\n";

// The encoding: from each character's code to its character id, in ranges of consecutive codes
// (within one last byte's run, as a CMap's ranges must be) to consecutive ids.
std::string CodeToId(const std::vector<std::pair<char32_t, FaceChar>>& characters,
                     const std::string& name) {
  struct Range {
    char32_t first, last;
    std::size_t id;
  };
  std::vector<Range> ranges;
  unsigned char bytes[3], last_bytes[3];
  for (std::size_t k = 0; k < characters.size(); ++k) {
    const char32_t code = characters[k].first;
    // The characters are ascending and their ids follow their positions, so a code one above the
    // last also has the next id; only the bytes remain to be checked.
    if (!ranges.empty() && ranges.back().last + 1 == code) {
      const int length = CharacterCode(code, bytes);
      const int last_length = CharacterCode(ranges.back().first, last_bytes);
      // All bytes but the last must agree. U+017F is 80FF and U+0180 is 8100, so a new range
      // starts there although the characters are neighbours. U+007F and U+0080 part by length, 7F
      // against 8000.
      if (length == last_length && std::equal(bytes, bytes + length - 1, last_bytes)) {
        ranges.back().last = code;
        continue;
      }
    }
    // Position k has id k + 1, since id 0 is the missing glyph.
    ranges.push_back({code, code, k + 1});
  }
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
      "/CMapName /" +
      name + " def\n/CMapType 1 def\n/WMode 0 def\n" + kCodeSpace;
  // A CMap block takes at most 100 entries, so 250 ranges go out as blocks of 100, 100 and 50.
  for (std::size_t first = 0; first < ranges.size(); first += 100) {
    const std::size_t last = std::min(ranges.size(), first + 100);
    out += std::to_string(last - first) + " begincidrange\n";
    for (std::size_t r = first; r < last; ++r) {
      out += '<';
      AppendCodeHex(out, ranges[r].first);
      out += "> <";
      AppendCodeHex(out, ranges[r].last);
      out += "> ";
      AppendInt(out, static_cast<long long>(ranges[r].id));
      out += '\n';
    }
    out += "endcidrange\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

}  // namespace

// Call it once the last page has used the face: a character met later would shift the ids of those
// above it and be missing from the subset.
int WriteFont(PdfFile& file, const FaceUse& use) {
  const TrueTypeFont& face = *use.face;
  const std::vector<std::pair<char32_t, FaceChar>> characters = use.CharacterIds();
  // Per character id: its glyph (0 for id 0, the missing glyph) and its advance.
  std::vector<uint16_t> glyphs{0};
  std::vector<int> advances{0};
  glyphs.reserve(characters.size() + 1);
  advances.reserve(characters.size() + 1);
  for (const auto& [code, met] : characters) {
    glyphs.push_back(met.glyph);
    advances.push_back(met.advance);
  }
  std::vector<bool> used(static_cast<std::size_t>(face.GlyphCount()), false);
  for (const uint16_t glyph : glyphs) used[glyph] = true;
  // The subset's tag: six letters from the glyphs it holds, the same for the same print.
  uint32_t hash = 2166136261u;
  // The hash runs over the glyphs in id order, so it rests on the sorting in CharacterIds;
  // unsigned overflow simply wraps.
  for (const uint16_t glyph : glyphs) hash = (hash ^ glyph) * 16777619u;
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    // Base 26 digits, lowest first: a hash of 27 would give "BBAAAA".
    tag.push_back(static_cast<char>('A' + hash % 26));
    hash /= 26;
  }
  // The face's own name is outside text: written as a PDF name, within the 127 bytes a
  // reader takes with the tag.
  const std::string name = tag + "+" + PdfName(face.PostScriptName(), "Font", 127 - tag.size() - 1);
  const std::string cmap_name = "Krw-" + tag + "-" + use.resource;

  // Font units to thousandths of an em, the unit of PDF font metrics: in a face of 2048 units, an
  // advance of 1139 becomes 556.15 and is written as 556.
  const double per_unit = 1000.0 / face.UnitsPerEm();
  // All numbers are reserved first because the dictionaries refer to one another; the objects may
  // then be written in any order.
  const int font = file.Reserve(), cid_font = file.Reserve(), descriptor = file.Reserve();
  const int program = file.Reserve(), to_unicode = file.Reserve(), cid_map = file.Reserve();
  const int encoding = file.Reserve();

  const std::string subset = face.Subset(used);
  // Length1 is the font program's size before compression; StreamObject adds the compressed Length
  // itself.
  file.StreamObject(program, "/Length1 " + std::to_string(subset.size()), subset);

  std::string map;
  // Two bytes per character id, high byte first, so id n is read at offset 2n. The entries are the
  // face's own glyph numbers, which relies on the subset keeping them.
  for (const uint16_t glyph : glyphs) {
    map.push_back(static_cast<char>(glyph >> 8));
    map.push_back(static_cast<char>(glyph & 0xFF));
  }
  file.StreamObject(cid_map, "", map);
  file.StreamObject(to_unicode, "", ToUnicode(characters));
  static constexpr const char* kIdentity =
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>";
  // The name and writing mode stand both in this dictionary and in the CMap's text, and must be
  // kept equal.
  file.StreamObject(encoding, "/Type /CMap /CMapName /" + cmap_name + " " + kIdentity + " /WMode 0",
                    CodeToId(characters, cmap_name));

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
  text = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name + " " + kIdentity +
         " /FontDescriptor " + std::to_string(descriptor) + " 0 R /CIDToGIDMap " +
         std::to_string(cid_map) + " 0 R /W [0 [";
  // One list starting at id 0, where a width belongs to an id by position alone; leaving one out
  // would shift all that follow.
  for (std::size_t id = 0; id < advances.size(); ++id) {
    text += id % 16 == 0 ? "\n" : " ";
    AppendInt(text, static_cast<long>(advances[id] * per_unit));
  }
  text += "]] >>\nendobj\n";
  file.Write(text);

  file.BeginObject(font);
  file.Write("<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding " +
             std::to_string(encoding) + " 0 R /DescendantFonts [" + std::to_string(cid_font) +
             " 0 R] /ToUnicode " + std::to_string(to_unicode) + " 0 R >>\nendobj\n");
  return font;
}

// Maps from the codes in the page strings, not from character ids, so it needs the same code space
// as CodeToId for a reader to split the strings alike.
std::string ToUnicode(const std::vector<std::pair<char32_t, FaceChar>>& characters) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
  out += kCodeSpace;
  for (std::size_t first = 0; first < characters.size(); first += 100) {
    const std::size_t last = std::min(characters.size(), first + 100);
    out += std::to_string(last - first) + " beginbfchar\n";
    for (std::size_t k = first; k < last; ++k) {
      const char32_t code = characters[k].first;
      out += '<';
      AppendCodeHex(out, code);
      out += "> <";
      // Beyond U+FFFF the target is a UTF-16 surrogate pair: U+1F600 leaves 0xF600, whose upper
      // bits give D83D and lower ten DE00.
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
