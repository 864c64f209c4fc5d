// TrueType faces: the tables the PDF writer reads (head, hhea, maxp, hmtx, loca, glyf, cmap,
// name, post, OS/2), the subset it embeds, and the search for a family's files.

#include "output/pdf/true_type.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "krw/host/os.h"
#include "krw/platform.h"
#include "output/pdf/big_endian.h"
#include "text/utf8.h"

namespace krw::render {
namespace {

// Big-endian reads that raise on a read past the end: a damaged font file is an error, never a
// read out of bounds.
class Reader {
 public:
  Reader(std::string_view bytes, const std::string& path) : bytes_(bytes), path_(path) {}
  uint8_t U8(std::size_t at) const {
    Need(at, 1);
    return static_cast<uint8_t>(bytes_[at]);
  }
  uint16_t U16(std::size_t at) const {
    Need(at, 2);
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes_[at]) << 8 |
                                 static_cast<uint8_t>(bytes_[at + 1]));
  }
  int16_t I16(std::size_t at) const { return static_cast<int16_t>(U16(at)); }
  uint32_t U32(std::size_t at) const {
    return static_cast<uint32_t>(U16(at)) << 16 | static_cast<uint32_t>(U16(at + 2));
  }
  std::string_view Slice(std::size_t at, std::size_t length) const {
    Need(at, length);
    return bytes_.substr(at, length);
  }
  std::size_t Size() const { return bytes_.size(); }
  [[noreturn]] void Fail() const { throw Exception("fonte inválida: '" + path_ + "'"); }

 private:
  void Need(std::size_t at, std::size_t length) const {
    if (at > bytes_.size() || length > bytes_.size() - at) Fail();
  }
  std::string_view bytes_;
  const std::string& path_;
};

void SetU16(std::string& out, std::size_t at, uint32_t value) {
  out[at] = static_cast<char>(value >> 8 & 0xFF);
  out[at + 1] = static_cast<char>(value & 0xFF);
}

void SetU32(std::string& out, std::size_t at, uint32_t value) {
  SetU16(out, at, value >> 16);
  SetU16(out, at + 2, value & 0xFFFF);
}

uint32_t CheckSum(std::string_view data) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    uint32_t word = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      word = word << 8 | (i + j < data.size() ? static_cast<uint8_t>(data[i + j]) : 0u);
    }
    sum += word;
  }
  return sum;
}


}  // namespace

TrueTypeFont::TrueTypeFont(std::string bytes, std::string path)
    : bytes_(std::move(bytes)), path_(std::move(path)) {
  const Reader file(bytes_, path_);
  const uint32_t version = file.U32(0);
  if (version != 0x00010000 && version != 0x74727565) file.Fail();  // 1.0 or 'true'
  const int count = file.U16(4);
  for (int i = 0; i < count; ++i) {
    const std::size_t record = 12 + 16 * static_cast<std::size_t>(i);
    const Table table{file.U32(record + 8), file.U32(record + 12)};
    file.Slice(table.offset, table.length);
    tables_.emplace_back(std::string(file.Slice(record, 4)), table);
  }
  const Reader head(Bytes(Find("head")), path_);
  units_per_em_ = head.U16(18);
  // The range the format allows; outside it every metric scaled by it is wrong.
  if (units_per_em_ < 16 || units_per_em_ > 16384) file.Fail();
  for (int i = 0; i < 4; ++i) bbox_[i] = head.I16(36 + 2 * static_cast<std::size_t>(i));
  const uint16_t mac_style = head.U16(44);
  long_loca_ = head.I16(50) != 0;
  const Reader hhea(Bytes(Find("hhea")), path_);
  ascender_ = hhea.I16(4);
  descender_ = hhea.I16(6);
  long_metrics_ = hhea.U16(34);
  const Reader maxp(Bytes(Find("maxp")), path_);
  glyph_count_ = maxp.U16(4);
  if (glyph_count_ == 0 || long_metrics_ == 0 || long_metrics_ > glyph_count_) file.Fail();

  const Reader hmtx(Bytes(Find("hmtx")), path_);
  advances_.resize(static_cast<std::size_t>(glyph_count_));
  for (int i = 0; i < glyph_count_; ++i) {
    advances_[static_cast<std::size_t>(i)] =
        hmtx.U16(4 * static_cast<std::size_t>(std::min(i, long_metrics_ - 1)));
  }
  const Table glyf = Find("glyf");
  const Reader loca(Bytes(Find("loca")), path_);
  loca_.resize(static_cast<std::size_t>(glyph_count_) + 1);
  for (std::size_t i = 0; i < loca_.size(); ++i) {
    loca_[i] = long_loca_ ? loca.U32(4 * i) : 2u * loca.U16(2 * i);
    if (loca_[i] > glyf.length || (i > 0 && loca_[i] < loca_[i - 1])) file.Fail();
  }

  bold_ = (mac_style & 1) != 0;
  italic_ = (mac_style & 2) != 0;
  if (const Table os2 = Find("OS/2"); os2.length >= 64) {
    const uint16_t selection = Reader(Bytes(os2), path_).U16(62);
    bold_ = (selection & 0x20) != 0;
    italic_ = (selection & 0x01) != 0;
  }
  if (const Table post = Find("post"); post.length >= 8) {
    italic_angle_ = static_cast<int32_t>(Reader(Bytes(post), path_).U32(4)) / 65536.0;
  }
  ReadNames();
  ReadCharacterMap();
  // The cap height: OS/2's sCapHeight (version 2 on); else the top of the outline of "H", as
  // readers measure it themselves; else the bounding box's top.
  cap_height_ = bbox_[3];
  if (const Table os2 = Find("OS/2"); os2.length >= 90 && Reader(Bytes(os2), path_).U16(0) >= 2 &&
                                      Reader(Bytes(os2), path_).I16(88) > 0) {
    cap_height_ = Reader(Bytes(os2), path_).I16(88);
  } else if (const std::string_view h =
                 GlyphOf('H') != 0 ? GlyphBytes(GlyphOf('H')) : std::string_view();
             h.size() >= 10) {
    cap_height_ = Reader(h, path_).I16(8);
  }
  CheckComposites();
}

// The component glyph ids of the composite glyph `glyph`, appended to `out`; nothing for a
// simple glyph. Raises Exception for a component record cut short.
void TrueTypeFont::Components(uint16_t glyph, std::vector<uint16_t>& out) const {
  const std::string_view bytes = GlyphBytes(glyph);
  if (bytes.size() < 10) return;
  const Reader outline(bytes, path_);
  if (outline.I16(0) >= 0) return;
  std::size_t at = 10;
  for (;;) {
    const uint16_t flags = outline.U16(at);
    out.push_back(outline.U16(at + 2));
    at += 4 + ((flags & 0x0001) != 0 ? 4 : 2);
    if ((flags & 0x0008) != 0) {
      at += 2;
    } else if ((flags & 0x0040) != 0) {
      at += 4;
    } else if ((flags & 0x0080) != 0) {
      at += 8;
    }
    if ((flags & 0x0020) == 0) break;
  }
}

// Glyph data a reader cannot draw refuses the face when it is read, rather than a subset that
// warns on every page: a component past the glyph count, a composite that contains itself
// (through any depth), components nested deeper than a reader follows.
void TrueTypeFont::CheckComposites() const {
  const Reader file(bytes_, path_);
  constexpr int kMaxDepth = 16;
  // 0 not seen, 1 on the path being followed, 2 known to end in simple glyphs.
  std::vector<uint8_t> state(static_cast<std::size_t>(glyph_count_), 0);
  struct Step {
    uint16_t glyph;
    std::vector<uint16_t> components;
    std::size_t next;
  };
  std::vector<Step> path;
  for (int first = 0; first < glyph_count_; ++first) {
    if (state[static_cast<std::size_t>(first)] != 0) continue;
    path.push_back({static_cast<uint16_t>(first), {}, 0});
    Components(path.back().glyph, path.back().components);
    state[static_cast<std::size_t>(first)] = 1;
    while (!path.empty()) {
      Step& step = path.back();
      if (step.next == step.components.size()) {
        state[step.glyph] = 2;
        path.pop_back();
        continue;
      }
      const uint16_t component = step.components[step.next++];
      if (component >= glyph_count_ || state[component] == 1) file.Fail();
      if (state[component] == 2) continue;
      if (path.size() >= kMaxDepth) file.Fail();
      state[component] = 1;
      path.push_back({component, {}, 0});
      Components(component, path.back().components);
    }
  }
}

TrueTypeFont::Table TrueTypeFont::Find(const char* tag) const {
  for (const auto& [name, table] : tables_) {
    if (name == tag) return table;
  }
  if (std::string_view(tag) == "OS/2" || std::string_view(tag) == "post" ||
      std::string_view(tag) == "name" || std::string_view(tag) == "cvt " ||
      std::string_view(tag) == "fpgm" || std::string_view(tag) == "prep") {
    return {};
  }
  Reader(bytes_, path_).Fail();
}

std::string_view TrueTypeFont::Bytes(const Table& table) const {
  return std::string_view(bytes_).substr(table.offset, table.length);
}

void TrueTypeFont::ReadNames() {
  const std::string_view table = Bytes(Find("name"));
  if (table.empty()) return;
  const Reader name(table, path_);
  const int count = name.U16(2);
  const std::size_t strings = name.U16(4);
  // The best record of each name: Windows Unicode in US English, else any Windows Unicode, else
  // Macintosh Roman.
  int rank[7] = {0, 0, 0, 0, 0, 0, 0};
  std::string* targets[7] = {nullptr, &family_, &subfamily_,      nullptr,
                             nullptr, nullptr,  &postscript_name_};
  for (int i = 0; i < count; ++i) {
    const std::size_t record = 6 + 12 * static_cast<std::size_t>(i);
    const uint16_t platform = name.U16(record), encoding = name.U16(record + 2);
    const uint16_t language = name.U16(record + 4), id = name.U16(record + 6);
    if (id >= 7 || targets[id] == nullptr) continue;
    int this_rank = 0;
    if (platform == 3 && (encoding == 1 || encoding == 10)) {
      this_rank = language == 0x409 ? 3 : 2;
    } else if (platform == 1 && encoding == 0) {
      this_rank = 1;
    }
    if (this_rank <= rank[id]) continue;
    const std::string_view text = name.Slice(strings + name.U16(record + 10), name.U16(record + 8));
    std::string decoded;
    if (platform == 3) {
      for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        char32_t code = static_cast<char32_t>(static_cast<uint8_t>(text[at]) << 8 |
                                              static_cast<uint8_t>(text[at + 1]));
        if (code >= 0xD800 && code < 0xDC00 && at + 3 < text.size()) {
          const char32_t low = static_cast<char32_t>(static_cast<uint8_t>(text[at + 2]) << 8 |
                                                     static_cast<uint8_t>(text[at + 3]));
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          at += 2;
        }
        text::AppendUtf8(decoded, code);
      }
    } else {
      for (const char c : text) {
        if (static_cast<uint8_t>(c) < 0x80) decoded.push_back(c);
      }
    }
    rank[id] = this_rank;
    *targets[id] = std::move(decoded);
  }
}

void TrueTypeFont::ReadCharacterMap() {
  const Reader cmap(Bytes(Find("cmap")), path_);
  const int count = cmap.U16(2);
  std::size_t format4 = 0, format12 = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t record = 4 + 8 * static_cast<std::size_t>(i);
    const uint16_t platform = cmap.U16(record), encoding = cmap.U16(record + 2);
    const std::size_t at = cmap.U32(record + 4);
    const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    if (!unicode) continue;
    const uint16_t format = cmap.U16(at);
    if (format == 4 && format4 == 0) format4 = at;
    if (format == 12 && format12 == 0) format12 = at;
  }
  bmp_.assign(0x10000, 0);
  if (format12 != 0) {
    const uint32_t groups = cmap.U32(format12 + 12);
    // The groups are sorted and do not overlap; a code past U+10FFFF, a group out of order or
    // one that overlaps the one before ends the read (what came before stands). So the work is
    // bounded by the codes there are, whatever the groups claim.
    uint32_t next_free = 0;
    for (uint32_t i = 0; i < groups; ++i) {
      const std::size_t group = format12 + 16 + 12 * static_cast<std::size_t>(i);
      const uint32_t first = cmap.U32(group), last = cmap.U32(group + 4);
      const uint32_t glyph = cmap.U32(group + 8);
      if (last < first || last > 0x10FFFF || first < next_free) break;
      next_free = last + 1;
      for (uint32_t code = first; code <= std::min<uint32_t>(last, 0xFFFF); ++code) {
        const uint32_t g = glyph + (code - first);
        if (g < static_cast<uint32_t>(glyph_count_)) bmp_[code] = static_cast<uint16_t>(g);
      }
      if (last >= 0x10000)
        groups_.push_back({std::max<uint32_t>(first, 0x10000), last,
                           glyph + (std::max<uint32_t>(first, 0x10000) - first)});
    }

  } else if (format4 != 0) {
    const std::size_t segments = cmap.U16(format4 + 6) / 2;
    const std::size_t ends = format4 + 14, starts = ends + 2 * segments + 2;
    const std::size_t deltas = starts + 2 * segments, ranges = deltas + 2 * segments;
    uint32_t next_free = 0;  // as for format 12: sorted segments that do not overlap
    for (std::size_t s = 0; s < segments; ++s) {
      const uint32_t end = cmap.U16(ends + 2 * s), start = cmap.U16(starts + 2 * s);
      if (end < start || start < next_free) break;
      next_free = end + 1;
      const uint16_t delta = cmap.U16(deltas + 2 * s), range = cmap.U16(ranges + 2 * s);
      for (uint32_t code = start; code <= end && code < 0xFFFF; ++code) {
        uint32_t glyph = 0;
        if (range == 0) {
          glyph = (code + delta) & 0xFFFF;
        } else {
          glyph = cmap.U16(ranges + 2 * s + range + 2 * (code - start));
          if (glyph != 0) glyph = (glyph + delta) & 0xFFFF;
        }
        if (glyph < static_cast<uint32_t>(glyph_count_)) bmp_[code] = static_cast<uint16_t>(glyph);
      }
    }
  } else {
    Reader(bytes_, path_).Fail();
  }
}

uint16_t TrueTypeFont::GlyphOf(char32_t code) const {
  if (code < 0x10000) return bmp_[code];
  const auto found = std::upper_bound(groups_.begin(), groups_.end(), code,
                                      [](char32_t c, const Group& g) { return c < g.first; });
  if (found == groups_.begin()) return 0;
  const Group& group = *(found - 1);
  if (code > group.last) return 0;
  const uint32_t glyph = group.glyph + (code - group.first);
  return glyph < static_cast<uint32_t>(glyph_count_) ? static_cast<uint16_t>(glyph) : 0;
}

int TrueTypeFont::Advance(uint16_t glyph) const {
  return glyph < advances_.size() ? advances_[glyph] : 0;
}

std::string_view TrueTypeFont::GlyphBytes(uint16_t glyph) const {
  const Table glyf = Find("glyf");
  return Bytes(glyf).substr(loca_[glyph], loca_[glyph + 1u] - loca_[glyph]);
}

std::string TrueTypeFont::Subset(const std::vector<bool>& used) const {
  std::vector<bool> keep(static_cast<std::size_t>(glyph_count_), false);
  std::vector<uint16_t> pending;
  keep[0] = true;
  for (std::size_t g = 0; g < used.size() && g < keep.size(); ++g) {
    if (used[g] && !keep[g]) {
      keep[g] = true;
      pending.push_back(static_cast<uint16_t>(g));
    }
  }
  // The components of composite glyphs, and theirs in turn.
  while (!pending.empty()) {
    const uint16_t glyph = pending.back();
    pending.pop_back();
    std::vector<uint16_t> components;
    Components(glyph, components);
    for (const uint16_t component : components) {
      if (component < keep.size() && !keep[component]) {
        keep[component] = true;
        pending.push_back(component);
      }
    }
  }
  std::size_t last = 0;
  for (std::size_t g = 0; g < keep.size(); ++g) {
    if (keep[g]) last = g;
  }
  const std::size_t glyphs = last + 1;

  std::string glyf, loca;
  for (std::size_t g = 0; g < glyphs; ++g) {
    PutU32(loca, static_cast<uint32_t>(glyf.size()));
    if (!keep[g]) continue;
    glyf.append(GlyphBytes(static_cast<uint16_t>(g)));
    while (glyf.size() % 4 != 0) glyf.push_back('\0');
  }
  PutU32(loca, static_cast<uint32_t>(glyf.size()));

  const std::size_t long_metrics = std::min<std::size_t>(long_metrics_, glyphs);
  const std::string_view old_hmtx = Bytes(Find("hmtx"));
  const Reader hmtx_in(old_hmtx, path_);
  std::string hmtx;
  for (std::size_t g = 0; g < glyphs; ++g) {
    if (g < long_metrics) {
      hmtx.append(hmtx_in.Slice(4 * g, 4));
    } else {
      const std::size_t from = g < static_cast<std::size_t>(long_metrics_)
                                   ? 4 * g + 2
                                   : 4 * static_cast<std::size_t>(long_metrics_) +
                                         2 * (g - static_cast<std::size_t>(long_metrics_));
      hmtx.append(hmtx_in.Slice(from, 2));
    }
  }
  std::string head(Bytes(Find("head")));
  SetU32(head, 8, 0);
  SetU16(head, 50, 1);
  std::string hhea(Bytes(Find("hhea")));
  SetU16(hhea, 34, static_cast<uint32_t>(long_metrics));
  std::string maxp(Bytes(Find("maxp")));
  SetU16(maxp, 4, static_cast<uint32_t>(glyphs));

  std::vector<std::pair<std::string, std::string>> tables;
  tables.emplace_back("glyf", std::move(glyf));
  tables.emplace_back("head", head);
  tables.emplace_back("hhea", std::move(hhea));
  tables.emplace_back("hmtx", std::move(hmtx));
  tables.emplace_back("loca", std::move(loca));
  tables.emplace_back("maxp", std::move(maxp));
  for (const char* tag : {"OS/2", "cvt ", "fpgm", "prep"}) {
    if (const Table table = Find(tag); table.length > 0) tables.emplace_back(tag, Bytes(table));
  }
  if (const Table post = Find("post"); post.length >= 32) {
    std::string short_post(Bytes(post).substr(0, 32));
    SetU32(short_post, 0, 0x00030000);  // no glyph names
    tables.emplace_back("post", std::move(short_post));
  }
  std::sort(tables.begin(), tables.end());

  std::string out;
  const auto count = static_cast<uint32_t>(tables.size());
  uint32_t power = 1, log2 = 0;
  while (power * 2 <= count) {
    power *= 2;
    ++log2;
  }
  PutU32(out, 0x00010000);
  PutU16(out, count);
  PutU16(out, power * 16);
  PutU16(out, log2);
  PutU16(out, count * 16 - power * 16);
  auto offset = static_cast<uint32_t>(12 + 16 * tables.size());
  std::size_t head_at = 0;
  for (const auto& [tag, data] : tables) {
    out.append(tag);
    PutU32(out, CheckSum(data));
    PutU32(out, offset);
    PutU32(out, static_cast<uint32_t>(data.size()));
    if (tag == "head") head_at = offset;
    offset += static_cast<uint32_t>((data.size() + 3) / 4 * 4);
  }
  for (const auto& [tag, data] : tables) {
    out.append(data);
    while (out.size() % 4 != 0) out.push_back('\0');
  }
  SetU32(out, head_at + 8, 0xB1B0AFBAu - CheckSum(out));
  return out;
}

namespace {

// A face file larger than this is not read: a text face with Latin, Greek and Cyrillic is well
// under 1 MiB, and a file of gigabytes among the fonts would otherwise be read whole into memory
// before the search went on.
constexpr std::size_t kMaxFaceBytes = std::size_t{16} << 20;

// The file's bytes; empty when it cannot be read or is over kMaxFaceBytes (the search skips
// it).
std::string ReadWholeFile(const std::string& path) {
  std::FILE* file = os::OpenFile(path, "rb");
  if (file == nullptr) return {};
  std::string bytes;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    if (bytes.size() + got > kMaxFaceBytes) {
      bytes.clear();
      break;
    }
    bytes.append(buffer, got);
  }
  std::fclose(file);
  return bytes;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The faces read so far, by path (a face that could not be read: null), and the families found.
struct FontCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const TrueTypeFont>> faces;
  std::map<std::string, FontFamily> families;
};

FontCache& Cache() {
  static FontCache* cache = new FontCache();  // lives to the end of the process
  return *cache;
}

std::shared_ptr<const TrueTypeFont> Face(FontCache& cache, const std::string& path) {
  const auto found = cache.faces.find(path);
  if (found != cache.faces.end()) return found->second;
  std::shared_ptr<const TrueTypeFont> face;
  if (std::string bytes = ReadWholeFile(path); !bytes.empty()) {
    try {
      face = std::make_shared<const TrueTypeFont>(std::move(bytes), path);
    } catch (const Exception&) {
      // Not a face this writer reads (a collection, outlines in CFF): the search goes on.
    }
  }
  cache.faces.emplace(path, face);
  return face;
}

std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders = {os::ProgramPath("share/krw/fonts"),
                                      os::ProgramPath("../share/krw/fonts")};
  for (std::string& folder : os::FontFolders()) folders.push_back(std::move(folder));
  return folders;
}

}  // namespace

FontFamily FindFontFamily(const std::string& family) {
  FontCache& cache = Cache();
  const std::lock_guard<std::mutex> lock(cache.mutex);
  if (const auto found = cache.families.find(family); found != cache.families.end()) {
    return found->second;
  }
  FontFamily faces;
  const auto consider = [&](const std::string& path) {
    const std::string name = Lower(FileName(path));
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ttf") != 0) return;
    std::shared_ptr<const TrueTypeFont> face = Face(cache, path);
    if (face == nullptr || face->IsItalic() || Lower(face->Family()) != Lower(family)) return;
    std::shared_ptr<const TrueTypeFont>& slot = face->IsBold() ? faces.bold : faces.regular;
    if (slot == nullptr) slot = std::move(face);
  };
  std::string compact;
  for (const char c : family) {
    if (c != ' ') compact.push_back(c);
  }
  const std::vector<std::string> folders = SearchFolders();
  std::vector<std::vector<std::string>> listings;
  // A quick guess first, by the usual file names ("DejaVuSans.ttf", "DejaVuSans-Bold.ttf"); then
  // every font file of the folders, by the names inside.
  for (const std::string& folder : folders) {
    listings.push_back(os::FilesUnder(folder));
    for (const std::string& path : listings.back()) {
      const std::string name = Lower(FileName(path));
      if (name == Lower(compact) + ".ttf" || name == Lower(compact) + "-bold.ttf") consider(path);
    }
  }
  for (const std::vector<std::string>& listing : listings) {
    if (faces.regular != nullptr && faces.bold != nullptr) break;
    for (const std::string& path : listing) consider(path);
  }
  if (faces.regular == nullptr) faces.regular = faces.bold;
  if (faces.bold == nullptr) faces.bold = faces.regular;
  if (faces.regular == nullptr) throw Exception("fonte não encontrada: '" + family + "'");
  cache.families.emplace(family, faces);
  return faces;
}

}  // namespace krw::render
