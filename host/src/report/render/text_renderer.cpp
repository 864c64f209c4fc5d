// Fixed-width text: one character per grid column, pages separated by a form feed.

#include <algorithm>
#include <string>
#include <vector>

#include "krw/host/sinks.h"
#include "report/render/renderer.h"

namespace krw::render {
namespace {

// The code points of a UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
void DecodeUtf8(std::string_view text, std::u32string& out) {
  // A code point takes at least one byte: room for all, trimmed after.
  out.resize(text.size());
  char32_t* put = out.data();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      *put++ = lead;
      ++i;
      continue;
    }
    std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                                                        : 0;
    char32_t code = length == 0 ? 0 : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
        length = 0;
        break;
      }
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (length == 0) {
      *put++ = U'\uFFFD';
      ++i;
    } else {
      *put++ = code;
      i += length;
    }
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
}

// Writes the UTF-8 form of `code` at `out`; returns the end of what it wrote (at most 4 bytes).
char* PutUtf8(char* out, char32_t code) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The page is a grid of code points, one line per row. Each row remembers how far to the right
// it was written, so that a page is written out and cleared without scanning the blank rest of
// its lines; nearly every text is ASCII and is copied into the grid byte by byte, without
// decoding.
class TextRenderer final : public Renderer {
 public:
  explicit TextRenderer(std::FILE* out) : out_(out) {}

  void BeginDocument(const Definition& definition, int) override {
    columns_ = definition.page.columns;
    lines_.assign(static_cast<std::size_t>(definition.page.LinesPerPage()),
                  std::u32string(static_cast<std::size_t>(columns_), U' '));
    right_.assign(lines_.size(), 0);
    decimal_ = static_cast<char32_t>(CurrentFormatSettings().decimal_separator);
  }

  void BeginPage(int number) override {
    if (number > 1) out_.Put('\f');
    // Beyond its right edge a row is still blank from the last clearing.
    for (std::size_t row = 0; row < lines_.size(); ++row) {
      std::fill_n(lines_[row].begin(), right_[row], U' ');
      right_[row] = 0;
    }
    last_line_ = -1;
  }

  void Text(const Field& field, int top, std::string_view text) override {
    const int row = top + field.line;
    if (row < 0 || row >= static_cast<int>(lines_.size()) || text.empty()) return;
    const bool ascii = IsAscii(text);
    if (!ascii) DecodeUtf8(text, codes_);
    const int length = static_cast<int>(ascii ? text.size() : codes_.size());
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
        // In an ASCII text a byte is a code point, and the separator is an ASCII character.
        std::size_t split =
            ascii ? text.rfind(static_cast<char>(decimal_)) : codes_.rfind(decimal_);
        if (split == std::u32string::npos) split = static_cast<std::size_t>(length);
        const int anchor = field.column + field.width - (kDecimalPlaces + 1);
        start = anchor - static_cast<int>(split);
        if (start + length > field.column + field.width)
          start = field.column + field.width - length;
        break;
      }
    }
    const auto index = static_cast<std::size_t>(row);
    std::u32string& line = lines_[index];
    if (start < field.column) {
      if (field.align == Align::kLeft || field.align == Align::kCenter) {
        start = field.column;
      } else {
        // An amount wider than its column would lose digits; it is shown as overflowing instead.
        for (int c = field.column; c < field.column + field.width; ++c) line[c] = U'#';
        Touch(index, field.column + field.width);
        last_line_ = std::max(last_line_, row);
        return;
      }
    }
    const int end = std::min(field.column + field.width, start + length);
    if (ascii) {
      for (int c = start; c < end; ++c) {
        line[c] = static_cast<unsigned char>(text[static_cast<std::size_t>(c - start)]);
      }
    } else {
      for (int c = start; c < end; ++c) line[c] = codes_[static_cast<std::size_t>(c - start)];
    }
    Touch(index, end);
    last_line_ = std::max(last_line_, row);
  }

  void DrawRule(const Rule& rule, int top, bool band_has_lines) override {
    const int row = top + rule.line;
    if (!band_has_lines || row < 0 || row >= static_cast<int>(lines_.size())) return;
    char32_t c;
    switch (rule.style) {
      case RuleStyle::kThin:
        c = U'-';
        break;
      case RuleStyle::kThick:
      case RuleStyle::kDouble:
        c = U'=';
        break;
      case RuleStyle::kDotted:
        c = U'.';
        break;
      default:
        return;
    }
    const auto index = static_cast<std::size_t>(row);
    std::u32string& line = lines_[index];
    for (int col = rule.from; col < rule.to; ++col) line[col] = c;
    Touch(index, rule.to);
    last_line_ = std::max(last_line_, row);
  }

  void EndPage() override {
    std::string& raw = out_.Raw();
    for (int row = 0; row <= last_line_; ++row) {
      const auto index = static_cast<std::size_t>(row);
      const char32_t* line = lines_[index].data();
      std::size_t end = right_[index];
      while (end > 0 && line[end - 1] == U' ') --end;
      // Room for the widest form of every code point and the newline; trimmed after.
      const std::size_t size = raw.size();
      raw.resize(size + end * 4 + 1);
      char* const first = raw.data() + size;
      char* put = first;
      for (std::size_t i = 0; i < end; ++i) {
        const char32_t code = line[i];
        if (code < 0x80) {
          *put++ = static_cast<char>(code);
        } else {
          put = PutUtf8(put, code);
        }
      }
      *put++ = '\n';
      raw.resize(size + static_cast<std::size_t>(put - first));
      out_.MaybeFlush();
    }
  }

  void EndDocument() override { out_.Flush(); }

 private:
  // Row `index` was written up to column `end` (exclusive).
  void Touch(std::size_t index, int end) {
    if (end > 0) right_[index] = std::max(right_[index], static_cast<std::size_t>(end));
  }

  OutputBuffer out_;
  int columns_ = 0;
  std::vector<std::u32string> lines_;
  std::vector<std::size_t> right_;  // by row: the columns from here on are blank
  int last_line_ = -1;
  char32_t decimal_ = U',';
  std::u32string codes_;
};

}  // namespace

std::unique_ptr<Renderer> MakeTextRenderer(std::FILE* out) {
  return std::make_unique<TextRenderer>(out);
}

}  // namespace krw::render
