#pragma once

// A page's contents as PDF operators: the shading and the rules, one path per style, and the
// texts, as strings of character ids placed where the layout puts them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "krw/host/render_sink.h"
#include "output/pdf/pdf_fonts.h"

namespace krw::render::pdf {

// A text placed on the page: its start (from the page's top) and its character ids.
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
  // The texts of the page not yet shown: where each starts and its ids in pending_ids.
  std::vector<Placed> pending;
  std::vector<uint16_t> pending_ids;
};

// A string of character ids in contents written on a page worker: `count` ids of face `face`
// (FaceUse::index), two bytes each, unescaped, from byte `offset`. The ids are the worker's own
// until RemapGlyphs gives them the document's.
struct GlyphSpan {
  uint32_t offset, count, face;
};

// Shows `count` texts of `font`, in order, as strings of character ids that rely on the widths
// the font declares; `page_height` turns a baseline measured from the page's top into the
// PDF's y. With `spans`, the ids go in as their bare two bytes and each string is noted there.
void AppendGlyphs(std::string& out, const SizedFont& font, const Placed* texts, std::size_t count,
                  const uint16_t* ids, double page_height,
                  std::vector<GlyphSpan>* spans = nullptr);

// Shows the texts `font` holds pending, in one text object, and forgets them.
void AppendPending(std::string& out, SizedFont& font, double page_height,
                   std::vector<GlyphSpan>* spans = nullptr);

// `content` (written with spans) as the document writes it: each span's ids through
// `ids[face][id]`, escaped as AppendGlyphs escapes them. Written into `out`, which it only
// grows (a buffer for the next call); returns the bytes written there.
std::string_view RemapGlyphs(std::string_view content, const GlyphSpan* spans, std::size_t count,
                             const std::vector<std::vector<uint16_t>>& ids, std::string& out);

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
