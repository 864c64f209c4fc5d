// The operators of a page's contents.

#include "output/pdf/pdf_content.h"

#include <cmath>

namespace krw::render::pdf {
namespace {

// One byte of a literal string.
inline void AppendCodeByte(std::string& out, unsigned char byte) {
  if (byte == '(' || byte == ')' || byte == '\\') {
    out.push_back('\\');
  } else if (byte == '\r') {
    out += "\\r";
    return;
  }
  out.push_back(static_cast<char>(byte));
}

}  // namespace

// Shows `count` texts of `font`, in order, as strings of character codes that rely on the
// widths the font declares (whole thousandths of an em, cut, not rounded). Glyphs on one
// baseline join one string with position adjustments until the gaps between them since the
// string's start add up to more than 10 em (counted afresh every 200 glyphs); each adjustment is
// a whole thousandth, left out below 3, its rounding carried to the next. A reader so places the
// glyphs exactly where the files of earlier releases had them, and their text extracted with
// its layout stays the same.
//
// A character goes into the string as its code's bytes (one for ASCII), in a literal string:
// '(', ')' and '\\' take a backslash, and a carriage return is written "\\r", since a bare one
// in a literal string reads as a line feed.
void AppendGlyphs(std::string& out, const SizedFont& font, const Placed* texts, std::size_t count,
                  const Glyph* glyphs, double page_height) {
  static constexpr int kFlushEvery = 200;
  bool open = false;
  // In em, from the string's start: where the reader stands, the advances of the glyphs since
  // the count began, and the baseline.
  double origin = 0, cur_x = 0, advanced = 0, line_y = 0;
  int buffered = 0;
  for (std::size_t t = 0; t < count; ++t) {
    const Placed& text = texts[t];
    const double y = text.baseline / font.size;
    double x = text.x / font.size;
    // Off the open string's baseline: a new string (and the string's baseline then is this).
    bool elsewhere = !open || std::fabs(y - line_y) > 0.001;
    for (std::size_t k = 0; k < text.count; ++k) {
      const Glyph& glyph = glyphs[text.first + k];
      if (elsewhere || std::fabs(x - origin - advanced) > 10) {
        elsewhere = false;
        out += open ? ")] TJ\n1 0 0 1 " : "1 0 0 1 ";
        AppendNumber(out, x * font.size, 4);
        out += ' ';
        AppendNumber(out, page_height - y * font.size, 4);
        out += " Tm [(";
        open = true;
        origin = x;
        line_y = y;
        cur_x = advanced = 0;
        buffered = 0;
      } else if (x - origin != cur_x) {
        long adjust = std::lround(-1000.0 * (x - origin - cur_x));
        if (adjust > -3 && adjust < 3) adjust = 0;
        if (adjust != 0) {
          out += ") ";
          AppendInt(out, adjust);
          out += " (";
        }
        cur_x += static_cast<double>(adjust) / -1000.0;
      }
      unsigned char bytes[3];
      const int length = CharacterCode(glyph.code, bytes);
      for (int b = 0; b < length; ++b) AppendCodeByte(out, bytes[b]);
      const double advance = glyph.in_em;
      cur_x += advance;
      advanced += advance;
      x += advance;
      if (++buffered == kFlushEvery) {
        advanced = cur_x;
        buffered = 0;
      }
    }
  }
  if (open) out += ")] TJ\n";
}

// A rectangle given by its top-left corner on the page measured from its top.
void AppendRectangle(std::string& out, double x, double top, double width, double height,
                     double page_height) {
  AppendNumber(out, x);
  out += ' ';
  AppendNumber(out, page_height - top - height);
  out += ' ';
  AppendNumber(out, width);
  out += ' ';
  AppendNumber(out, height);
  out += " re";
}

void AppendPending(std::string& out, SizedFont& font, double page_height) {
  if (font.pending.empty()) return;
  out += "BT /";
  out += font.face->resource;
  out += ' ';
  AppendNumber(out, font.size, 6);
  out += " Tf\n";
  AppendGlyphs(out, font, font.pending.data(), font.pending.size(), font.pending_glyphs.data(),
               page_height);
  out += "ET\n";
  font.pending.clear();
  font.pending_glyphs.clear();
}

void PageRules::Append(std::string& out, double page_height, double line_height) {
  if (!shades_.empty()) {
    out += "0.894 0.91 0.933 rg\n";
    for (const Segment& shade : shades_) {
      AppendRectangle(out, shade.x0, shade.y, shade.x1 - shade.x0, line_height, page_height);
      out += '\n';
    }
    out += "f 0 g\n";
    shades_.clear();
  }
  struct Pen {
    RuleStyle style;
    const char* setup;
    bool dotted;
  };
  // Dots: 0.9 pt long every 2 pt, on a grid that starts at the sheet's left edge, so that
  // dotted rules one above the other line up.
  static constexpr Pen kPens[] = {{RuleStyle::kThin, "0 G 0.5 w\n", false},
                                  {RuleStyle::kThick, "0 G 1.2 w\n", false},
                                  {RuleStyle::kDouble, "0 G 0.45 w\n", false},
                                  {RuleStyle::kDotted, "0.25 G 0.5 w\n", true}};
  for (const Pen& pen : kPens) {
    std::vector<Segment>& segments = strokes_[static_cast<int>(pen.style)];
    if (segments.empty()) continue;
    out += pen.setup;
    for (const Segment& segment : segments) {
      if (pen.dotted) {
        out += "[0.9 1.1] ";
        AppendNumber(out, std::fmod(segment.x0, 2.0));
        out += " d ";
      }
      AppendNumber(out, segment.x0);
      out += ' ';
      AppendNumber(out, page_height - segment.y);
      out += " m ";
      AppendNumber(out, segment.x1);
      out += ' ';
      AppendNumber(out, page_height - segment.y);
      out += pen.dotted ? " l S\n" : " l\n";
    }
    out += pen.dotted ? "[] 0 d\n" : "S\n";
    segments.clear();
  }
}

}  // namespace krw::render::pdf
