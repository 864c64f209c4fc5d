#pragma once

// A page's contents as PDF operators: the shading and the rules, one path per style, and the
// texts, as strings of character codes placed where the layout puts them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "krw/host/render_sink.h"
#include "output/pdf/pdf_fonts.h"

namespace krw::render::pdf {

// A character of a text as the page shows it: its code point and its advance, in font units
// and in em.
struct Glyph {
  char32_t code;
  uint32_t advance;
  double in_em;
};

// A text placed on the page: its start (from the page's top) and its glyphs.
struct Placed {
  double x, baseline;
  std::size_t first, count;
};

struct SizedFont {
  FaceUse* face = nullptr;
  double size = 0;
  double units = 0;  // points per font unit
  double ascent = 0, height = 0;
  double fraction_width = 0;  // the decimal separator and the decimals
  // The texts of the page not yet shown: where each starts and its glyphs in pending_glyphs.
  std::vector<Placed> pending;
  std::vector<Glyph> pending_glyphs;
};

// Shows `count` texts of `font`, in order, as strings of character codes (CharacterCode) that
// rely on the widths the font declares; `page_height` turns a baseline measured from the page's
// top into the PDF's y.
void AppendGlyphs(std::string& out, const SizedFont& font, const Placed* texts, std::size_t count,
                  const Glyph* glyphs, double page_height);

// Shows the texts `font` holds pending, in one text object, and forgets them.
void AppendPending(std::string& out, SizedFont& font, double page_height);

// A rectangle given by its top-left corner on the page measured from its top.
void AppendRectangle(std::string& out, double x, double top, double width, double height,
                     double page_height);

// The rules and the shading of a page, collected per style and drawn at the page's end, one
// path each, under its texts.
class PageRules {
 public:
  // A shaded line `line_height` tall from `x0` to `x1`, its top at `top`.
  void Shade(double x0, double x1, double top) { shades_.push_back({x0, x1, top}); }
  void Stroke(RuleStyle style, double x0, double x1, double y) {
    strokes_[static_cast<int>(style)].push_back({x0, x1, y});
  }
  // Appends the page's shading and rules and forgets them.
  void Append(std::string& out, double page_height, double line_height);

 private:
  struct Segment {
    double x0, x1, y;
  };
  std::vector<Segment> strokes_[5];
  std::vector<Segment> shades_;
};

}  // namespace krw::render::pdf
