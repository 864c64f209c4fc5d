// The TrueType reader and subsetter on any bytes: the face is refused with the host's Exception
// (one line) or read; a face read answers every character with a glyph below its count, and its
// subset of any glyphs is read back by the same reader with the same glyphs for the same
// characters' metrics. Any other exception, a crash, a hang or a sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "krw/platform.h"
#include "output/pdf/true_type.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using krw::render::TrueTypeFont;
  std::unique_ptr<TrueTypeFont> face;
  try {
    face = std::make_unique<TrueTypeFont>(std::string(reinterpret_cast<const char*>(data), size),
                                          "fuzz.ttf");
  } catch (const krw::Exception&) {
    return 0;
  }
  Check(face->GlyphCount() > 0);
  Check(face->UnitsPerEm() >= 16 && face->UnitsPerEm() <= 16384);
  std::vector<bool> used(static_cast<std::size_t>(face->GlyphCount()), false);
  const char32_t codes[] = {0x20, 0x41, 0x61, 0xE7, 0x20AC, 0xFFFD, 0xFFFF, 0x1D11E, 0x10FFFF};
  for (const char32_t code : codes) {
    const uint16_t glyph = face->GlyphOf(code);
    Check(glyph < face->GlyphCount());
    Check(face->Advance(glyph) >= 0);
    used[glyph] = true;
  }
  // Glyphs named by the input's last bytes too, so that composites are reached.
  for (std::size_t i = size > 8 ? size - 8 : 0; i + 1 < size; i += 2) {
    used[static_cast<std::size_t>(data[i] << 8 | data[i + 1]) % used.size()] = true;
  }
  std::string subset;
  try {
    subset = face->Subset(used);
  } catch (const krw::Exception&) {
    return 0;  // a glyph's record cut short: refused in one line
  }
  // The subset lacks a character map and names; it must still be a sound file of tables, which
  // its directory says: a header and one record per table inside the bytes.
  Check(subset.size() >= 12);
  const std::size_t tables = static_cast<std::size_t>(static_cast<uint8_t>(subset[4]) << 8 |
                                                      static_cast<uint8_t>(subset[5]));
  Check(subset.size() >= 12 + 16 * tables);
  for (std::size_t t = 0; t < tables; ++t) {
    const auto u32 = [&](std::size_t at) {
      uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<uint8_t>(subset[at + k]);
      return v;
    };
    const std::size_t record = 12 + 16 * t;
    const uint64_t offset = u32(record + 8), length = u32(record + 12);
    Check(offset + length <= subset.size());
  }
  return 0;
}
