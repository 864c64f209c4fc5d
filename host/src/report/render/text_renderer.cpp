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
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out.push_back(lead);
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
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(code);
      i += length;
    }
  }
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

class TextRenderer final : public Renderer {
 public:
  explicit TextRenderer(std::FILE* out) : out_(out) {}

  void BeginDocument(const Definition& definition, int) override {
    columns_ = definition.page.columns;
    lines_.assign(static_cast<std::size_t>(definition.page.LinesPerPage()),
                  std::u32string(static_cast<std::size_t>(columns_), U' '));
    decimal_ = static_cast<char32_t>(CurrentFormatSettings().decimal_separator);
  }

  void BeginPage(int number) override {
    if (number > 1) out_.Put('\f');
    for (std::u32string& line : lines_) line.assign(static_cast<std::size_t>(columns_), U' ');
    last_line_ = -1;
  }

  void Text(const Field& field, int top, std::string_view text) override {
    const int row = top + field.line;
    if (row < 0 || row >= static_cast<int>(lines_.size()) || text.empty()) return;
    DecodeUtf8(text, codes_);
    const int length = static_cast<int>(codes_.size());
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
        std::size_t split = codes_.rfind(decimal_);
        if (split == std::u32string::npos) split = codes_.size();
        const int anchor = field.column + field.width - (kDecimalPlaces + 1);
        start = anchor - static_cast<int>(split);
        if (start + length > field.column + field.width)
          start = field.column + field.width - length;
        break;
      }
    }
    std::u32string& line = lines_[static_cast<std::size_t>(row)];
    if (start < field.column) {
      if (field.align == Align::kLeft || field.align == Align::kCenter) {
        start = field.column;
      } else {
        // An amount wider than its column would lose digits; it is shown as overflowing instead.
        for (int c = field.column; c < field.column + field.width; ++c) line[c] = U'#';
        last_line_ = std::max(last_line_, row);
        return;
      }
    }
    const int end = std::min(field.column + field.width, start + length);
    for (int c = start; c < end; ++c) line[c] = codes_[static_cast<std::size_t>(c - start)];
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
    std::u32string& line = lines_[static_cast<std::size_t>(row)];
    for (int col = rule.from; col < rule.to; ++col) line[col] = c;
    last_line_ = std::max(last_line_, row);
  }

  void EndPage() override {
    for (int row = 0; row <= last_line_; ++row) {
      const std::u32string& line = lines_[static_cast<std::size_t>(row)];
      std::size_t end = line.find_last_not_of(U' ');
      end = end == std::u32string::npos ? 0 : end + 1;
      std::string& raw = out_.Raw();
      for (std::size_t i = 0; i < end; ++i) AppendUtf8(raw, line[i]);
      raw.push_back('\n');
      out_.MaybeFlush();
    }
  }

  void EndDocument() override { out_.Flush(); }

 private:
  OutputBuffer out_;
  int columns_ = 0;
  std::vector<std::u32string> lines_;
  int last_line_ = -1;
  char32_t decimal_ = U',';
  std::u32string codes_;
};

}  // namespace

std::unique_ptr<Renderer> MakeTextRenderer(std::FILE* out) {
  return std::make_unique<TextRenderer>(out);
}

}  // namespace krw::render
