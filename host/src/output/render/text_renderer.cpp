// Fixed-width text: one character per grid column, pages separated by a form feed.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "krw/host/output_buffer.h"
#include "output/render/renderer.h"
#include "text/utf8.h"

namespace krw::render {
namespace {

bool IsAscii(std::string_view text) {
  // Eight bytes at a time, then the rest.
  std::size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080u) == 0;
}

// A grid cell holding a character beyond ASCII; the row's code point of that column says which.
// No ASCII character and no byte of a UTF-8 text can be 0xFF.
constexpr char kWide = static_cast<char>(0xFF);

// The page is a grid of characters, one row per line. A row is a byte per column: an ASCII
// character itself or kWide, with the code point aside; so texts, rules and the written-out lines
// are mostly plain byte copies. Each row remembers how far to the right it was written, so that a
// page is written out and cleared without going over the blank rest of its lines.
class TextRenderer final : public Renderer {
 public:
  TextRenderer(std::FILE* out, char decimal_separator)
      : out_(out), decimal_(static_cast<unsigned char>(decimal_separator)) {}

  void BeginDocument(const Definition& definition, int) override {
    columns_ = definition.page.columns;
    rows_.assign(static_cast<std::size_t>(definition.page.LinesPerPage()), Row{});
    for (Row& row : rows_) {
      row.bytes.assign(static_cast<std::size_t>(columns_), ' ');
      row.codes.assign(static_cast<std::size_t>(columns_), U' ');
    }
  }

  void BeginPage(int number) override {
    if (number > 1) out_.Put('\f');
    // Beyond its right edge a row is still blank from the last clearing.
    for (Row& row : rows_) {
      std::fill_n(row.bytes.begin(), row.right, ' ');
      row.right = 0;
    }
    last_line_ = -1;
  }

  void Text(const Field& field, int top, std::string_view text) override {
    const int line = top + field.line;
    if (line < 0 || line >= static_cast<int>(rows_.size()) || text.empty()) return;
    const bool ascii = IsAscii(text);
    const std::u32string& codes = ascii ? codes_ : Decoded(field, text);
    const int length = static_cast<int>(ascii ? text.size() : codes.size());
    int start = field.column;
    switch (field.align) {
      case Align::kLeft:
        break;
      case Align::kRight:
        start = field.column + field.width - length;
        break;
      case Align::kCenter:
        start = field.column + (field.width - length) / 2;
        break;
      case Align::kDecimal: {
        // In an ASCII text a byte is a code point.
        std::size_t split = ascii ? text.rfind(static_cast<char>(decimal_)) : codes.rfind(decimal_);
        if (split == std::u32string::npos) split = static_cast<std::size_t>(length);
        const int anchor = field.column + field.width - (kDecimalPlaces + 1);
        start = anchor - static_cast<int>(split);
        if (start + length > field.column + field.width)
          start = field.column + field.width - length;
        break;
      }
    }
    Row& row = rows_[static_cast<std::size_t>(line)];
    const bool amount = field.align == Align::kRight || field.align == Align::kDecimal;
    if (amount && length > field.width) {
      // An amount wider than its column would lose digits; it is shown as overflowing instead
      // (OverflowsColumn: the rule of every output).
      Fill(row, field.column, field.column + field.width, '#');
      last_line_ = std::max(last_line_, line);
      return;
    }
    if (start < field.column) start = field.column;
    const int end = std::min(field.column + field.width, start + length);
    if (end > start) {
      const auto count = static_cast<std::size_t>(end - start);
      const auto at = static_cast<std::size_t>(start);
      if (ascii) {
        text.copy(row.bytes.data() + at, count);
      } else {
        // Through pointers of its own: a byte written through the row's string could be its
        // storage's address, which the loop would otherwise read again at every character.
        const char32_t* const from = codes.data();
        char* const bytes = row.bytes.data() + at;
        char32_t* const wide = row.codes.data() + at;
        for (std::size_t i = 0; i < count; ++i) {
          const char32_t code = from[i];
          if (code < 0x80) {
            bytes[i] = static_cast<char>(code);
          } else {
            bytes[i] = kWide;
            wide[i] = code;
          }
        }
      }
      row.right = std::max(row.right, static_cast<std::size_t>(end));
    }
    last_line_ = std::max(last_line_, line);
  }

  void DrawRule(const Rule& rule, int top, bool band_has_lines) override {
    const int line = top + rule.line;
    if (!band_has_lines || line < 0 || line >= static_cast<int>(rows_.size())) return;
    char c;
    switch (rule.style) {
      case RuleStyle::kThin:
        c = '-';
        break;
      case RuleStyle::kThick:
      case RuleStyle::kDouble:
        c = '=';
        break;
      case RuleStyle::kDotted:
        c = '.';
        break;
      default:
        return;
    }
    Fill(rows_[static_cast<std::size_t>(line)], rule.from, rule.to, c);
    last_line_ = std::max(last_line_, line);
  }

  void EndPage() override {
    std::string& raw = out_.Raw();
    for (int line = 0; line <= last_line_; ++line) {
      const Row& row = rows_[static_cast<std::size_t>(line)];
      const char* const bytes = row.bytes.data();
      std::size_t end = row.right;
      while (end > 0 && bytes[end - 1] == ' ') --end;
      // Runs of ASCII are copied whole; a wide cell is written as the UTF-8 of its code point.
      std::size_t from = 0;
      while (from < end) {
        const void* found = std::memchr(bytes + from, kWide, end - from);
        const std::size_t wide =
            found == nullptr ? end
                             : static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
        raw.append(bytes + from, wide - from);
        if (wide == end) break;
        char utf8[4];
        raw.append(utf8, static_cast<std::size_t>(text::EncodeUtf8(utf8, row.codes[wide]) - utf8));
        from = wide + 1;
      }
      raw.push_back('\n');
      out_.MaybeFlush();
    }
  }

  void Append(std::string_view rendered) override {
    out_.WriteLarge(rendered);
  }

  void TakeOutput(std::string& into) override {
    into.swap(out_.Raw());
    out_.Raw().clear();
  }

  void EndDocument() override { out_.Flush(); }

 private:
  struct Row {
    std::string bytes;      // by column: the ASCII character, or kWide
    std::u32string codes;   // by column: the code point of a kWide cell
    std::size_t right = 0;  // the columns from here on are blank
  };

  // The code points of a text beyond ASCII shown by `field`. A field mostly shows one of a few
  // texts line after line (a caption, the names of the registers), so the last few texts of each
  // field are kept decoded.
  const std::u32string& Decoded(const Field& field, std::string_view text) {
    Decodings& kept = decoded_[&field];
    for (Decoding& decoding : kept.texts) {
      if (decoding.text == text) return decoding.codes;
    }
    Decoding& decoding = kept.texts[kept.next];
    kept.next = (kept.next + 1) % kept.texts.size();
    decoding.text.assign(text);
    text::DecodeUtf8(text, decoding.codes);
    return decoding.codes;
  }

  // Writes the ASCII character `c` in the columns from `from` up to `to` (exclusive).
  static void Fill(Row& row, int from, int to, char c) {
    if (to <= from) return;
    std::fill(row.bytes.begin() + from, row.bytes.begin() + to, c);
    row.right = std::max(row.right, static_cast<std::size_t>(to));
  }

  OutputBuffer out_;
  int columns_ = 0;
  std::vector<Row> rows_;
  int last_line_ = -1;
  char32_t decimal_ = U',';
  std::u32string codes_;  // empty; what an ASCII text has no need of
  struct Decoding {
    std::string text;  // empty while unused: an empty text is never decoded
    std::u32string codes;
  };
  struct Decodings {
    std::array<Decoding, 4> texts;
    std::size_t next = 0;  // the one to replace
  };
  std::unordered_map<const Field*, Decodings> decoded_;
};

}  // namespace

std::unique_ptr<Renderer> MakeTextRenderer(std::FILE* out, char decimal_separator) {
  return std::make_unique<TextRenderer>(out, decimal_separator);
}

}  // namespace krw::render
