// PDF through cairo and pango: the definition's paper, text shaped by pango in the definition's
// font (cairo embeds the subsets of the fonts used), rules and shading drawn by cairo.

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <array>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "krw/host/fault.h"
#include "krw/host/os.h"
#include "output/render/renderer.h"

namespace krw::render {
namespace {

constexpr double kPtPerMm = 72.0 / 25.4;

// The PDF's stream: the output file and the first write error on it. cairo's surface status
// does not show every failed write of its stream (a print with a failed write ended with a
// success status), so the renderer checks this too.
struct PdfStream {
  std::FILE* out;
  int error = 0;  // errno of the first failed write; 0 while none failed
};

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
  auto* stream = static_cast<PdfStream*>(closure);
  if (stream->error != 0) return CAIRO_STATUS_WRITE_ERROR;
  if (fault::WriteFails(fault::Site::kOutputWrite) ||
      std::fwrite(data, 1, length, stream->out) != length) {
    stream->error = errno != 0 ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// The creation date from SOURCE_DATE_EPOCH (seconds since 1970, UTC), as ISO 8601, so that the
// same print gives the same file; empty when it is not set, and cairo writes the time now.
std::string CreationDate() {
  long long seconds = 0;
  if (!os::SourceDateEpoch(seconds)) return {};
  const DateParts day =
      DecodeDateTime(EncodeDate(1970, 1, 1) + static_cast<double>(seconds / 86400));
  const long long time = seconds % 86400;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02lld:%02lld:%02lldZ", day.year, day.month,
                day.day, time / 3600, time / 60 % 60, time % 60);
  return text;
}

class PdfRenderer final : public Renderer {
 public:
  PdfRenderer(std::FILE* out, char decimal_separator)
      : out_(out), stream_{out}, decimal_(decimal_separator) {}

  ~PdfRenderer() override {
    ReleaseRun();
    if (glyph_buffer_ != nullptr) cairo_glyph_free(glyph_buffer_);
    for (auto& [key, font] : fonts_) {
      pango_font_description_free(font.description);
      if (font.scaled != nullptr) cairo_scaled_font_destroy(font.scaled);
    }
    if (dots_ != nullptr) cairo_pattern_destroy(dots_);
    if (layout_ != nullptr) g_object_unref(layout_);
    if (cr_ != nullptr) cairo_destroy(cr_);
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
    // The font caches of pango, cairo and fontconfig live until the process ends. They are not
    // torn down here: pango starts fontconfig on a thread of its own, and a teardown racing it
    // fails cairo's assertion that no font is alive (seen on a loaded machine). The leak checker
    // is told about them instead (tests/lsan.supp).
  }

  void BeginDocument(const Definition& definition, int) override {
    page_ = definition.page;
    left_ = page_.margin_left_mm * kPtPerMm;
    top_ = page_.margin_top_mm * kPtPerMm;
    column_ = page_.ColumnWidthPt();
    line_ = page_.LineHeightPt();
    scale_ = page_.FontScale();
    surface_ = cairo_pdf_surface_create_for_stream(&WriteToFile, &stream_, page_.WidthPt(),
                                                   page_.HeightPt());
    Check(cairo_surface_status(surface_));
    if (!definition.title.empty()) {
      cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, definition.title.c_str());
    }
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "krw " KRW_VERSION);
    if (const std::string date = CreationDate(); !date.empty()) {
      cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
    }
    cr_ = cairo_create(surface_);
    Check(cairo_status(cr_));
    layout_ = pango_cairo_create_layout(cr_);
    PangoContext* context = pango_layout_get_context(layout_);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout_);
  }

  void BeginPage(int) override {}

  void Text(const Field& field, int top, std::string_view text) override {
    if (text.empty()) return;
    Font& font = FontFor(field);
    const double box_left = left_ + field.column * column_;
    const double box_width = field.width * column_;
    const double box_right = box_left + box_width;
    const std::size_t split =
        field.align == Align::kDecimal ? DecimalSplit(text, decimal_) : std::string_view::npos;
    Measure(font, text, split);
    double x = box_left;
    switch (field.align) {
      case Align::kLeft:
        break;
      case Align::kRight:
        x = box_right - run_.width;
        break;
      case Align::kCenter:
        x = box_left + (box_width - run_.width) / 2;
        break;
      case Align::kDecimal:
        x = box_right - font.fraction_width - run_.before_split;
        if (x + run_.width > box_right) x = box_right - run_.width;
        break;
    }
    const bool overflows = x < box_left - 0.01 || x + run_.width > box_right + 0.01;
    if (overflows && field.align != Align::kLeft && field.align != Align::kCenter) {
      // An amount wider than its column would lose digits; it is shown as overflowing instead.
      const std::string marks(static_cast<std::size_t>(field.width), '#');
      Measure(font, marks, std::string_view::npos);
    }
    if (overflows) x = box_left;
    const double line_top = top_ + (top + field.line) * line_;
    if (overflows) {
      cairo_save(cr_);
      cairo_rectangle(cr_, box_left, line_top, box_width, line_);
      cairo_clip(cr_);
    }
    if (run_.count > 0) {
      const double baseline = line_top + (line_ - font.height) / 2 + font.ascent;
      for (int i = 0; i < run_.count; ++i) {
        run_.glyphs[i].x += x;
        run_.glyphs[i].y += baseline;
      }
      if (overflows) {
        cairo_set_scaled_font(cr_, font.scaled);
        cairo_show_glyphs(cr_, run_.glyphs, run_.count);
      } else {
        // Shown at the end of the page, all glyphs of a font in one run: cairo writes far less
        // PDF for one long run than for one run per field.
        font.pending.insert(font.pending.end(), run_.glyphs, run_.glyphs + run_.count);
      }
    } else {
      cairo_move_to(cr_, x, line_top + (line_ - run_.height) / 2);
      pango_cairo_show_layout(cr_, layout_);
    }
    if (overflows) cairo_restore(cr_);
  }

  // Rules and shading are collected per style and drawn at the end of the page, one path each:
  // cairo's cost is per drawing operation, and a page has dozens of rules.
  void DrawRule(const Rule& rule, int top, bool band_has_lines) override {
    const double x0 = left_ + rule.from * column_;
    const double x1 = left_ + rule.to * column_;
    const double line_top = top_ + (top + rule.line) * line_;
    const double y = band_has_lines ? line_top + line_ / 2 : line_top;
    switch (rule.style) {
      case RuleStyle::kShade:
        shades_.push_back({x0, x1, line_top});
        break;
      case RuleStyle::kDouble:
        strokes_[static_cast<int>(rule.style)].push_back({x0, x1, y - 0.9});
        strokes_[static_cast<int>(rule.style)].push_back({x0, x1, y + 0.9});
        break;
      default:
        strokes_[static_cast<int>(rule.style)].push_back({x0, x1, y});
        break;
    }
  }

  void EndPage() override {
    if (!shades_.empty()) {
      for (const Segment& shade : shades_) {
        cairo_rectangle(cr_, shade.x0, shade.y, shade.x1 - shade.x0, line_);
      }
      cairo_set_source_rgb(cr_, 0.894, 0.910, 0.933);
      cairo_fill(cr_);
      shades_.clear();
    }
    struct Pen {
      RuleStyle style;
      double width, gray;
      bool dotted;
    };
    static constexpr Pen kPens[] = {{RuleStyle::kThin, 0.5, 0, false},
                                    {RuleStyle::kThick, 1.2, 0, false},
                                    {RuleStyle::kDouble, 0.45, 0, false},
                                    {RuleStyle::kDotted, 0.5, 0.25, true}};
    for (const Pen& pen : kPens) {
      std::vector<Segment>& segments = strokes_[static_cast<int>(pen.style)];
      if (segments.empty()) continue;
      if (pen.dotted) {
        // Dots as a repeated tile rather than a dashed stroke: cairo takes a dashed stroke apart
        // dash by dash, which costs more than everything else on the page.
        for (const Segment& segment : segments) {
          cairo_rectangle(cr_, segment.x0, segment.y - pen.width / 2, segment.x1 - segment.x0,
                          pen.width);
        }
        cairo_set_source(cr_, DotPattern(pen.width, pen.gray));
        cairo_fill(cr_);
      } else {
        for (const Segment& segment : segments) {
          cairo_move_to(cr_, segment.x0, segment.y);
          cairo_line_to(cr_, segment.x1, segment.y);
        }
        cairo_set_source_rgb(cr_, pen.gray, pen.gray, pen.gray);
        cairo_set_line_width(cr_, pen.width);
        cairo_stroke(cr_);
      }
      segments.clear();
    }
    cairo_set_source_rgb(cr_, 0, 0, 0);
    ShowPending();
    cairo_show_page(cr_);
    Check(cairo_status(cr_));
  }

  void Describe(const DocumentInfo& info) override {
    if (!info.author.empty()) {
      cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_AUTHOR, info.author.c_str());
    }
    if (!info.subject.empty()) {
      cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_SUBJECT, info.subject.c_str());
    }
  }

  void EndDocument() override {
    cairo_surface_finish(surface_);
    Check(cairo_surface_status(surface_));
    if (std::fflush(out_) != 0) {
      throw Exception(std::string("erro ao gravar a saída: ") + std::strerror(errno));
    }
  }

 private:
  struct Font {
    PangoFontDescription* description = nullptr;
    // The font pango chose, for texts that need no shaping beyond one glyph per character.
    cairo_scaled_font_t* scaled = nullptr;
    double ascent = 0, height = 0;
    double fraction_width = 0;           // the decimal separator and the decimals
    std::vector<cairo_glyph_t> pending;  // glyphs placed on the page, not yet shown
    // The glyph and advance of each character below U+0100 met so far (index 0: not yet
    // looked up, or the font lacks it). cairo's own lookups take a lock of the scaled font,
    // which the prints on other threads share.
    struct Latin {
      unsigned long index = 0;
      double advance = 0;
    };
    std::array<Latin, 256> latin{};
  };

  // Maps a text of characters below U+0100 through the font's table into run_ (glyph_buffer_),
  // looking up in cairo only the characters not met before; false when the text has other
  // characters, more than the buffer holds, or one the font lacks.
  bool MeasureLatin(Font& font, std::string_view text, std::size_t split) {
    int count = 0;
    double x = 0;
    run_.before_split = -1;
    for (std::size_t i = 0; i < text.size();) {
      const auto byte = static_cast<unsigned char>(text[i]);
      unsigned code = byte;
      std::size_t length = 1;
      if (byte >= 0x80) {
        if ((byte & 0xE0) != 0xC0 || byte < 0xC2 || i + 1 >= text.size()) return false;
        code = ((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
        if (code >= 0x100) return false;
        length = 2;
      }
      if (count == kGlyphBuffer) return false;
      Font::Latin& known = font.latin[code];
      if (known.index == 0) {
        cairo_glyph_t* glyphs = nullptr;
        int found = 0;
        const cairo_status_t status = cairo_scaled_font_text_to_glyphs(
            font.scaled, 0, 0, text.data() + i, static_cast<int>(length), &glyphs, &found, nullptr,
            nullptr, nullptr);
        const bool one = status == CAIRO_STATUS_SUCCESS && found == 1 && glyphs[0].index != 0;
        if (one) {
          cairo_text_extents_t extents;
          cairo_scaled_font_glyph_extents(font.scaled, glyphs, 1, &extents);
          known.index = glyphs[0].index;
          known.advance = extents.x_advance;
        }
        cairo_glyph_free(glyphs);
        if (!one) return false;
      }
      if (i == split) run_.before_split = x;
      glyph_buffer_[count++] = cairo_glyph_t{known.index, x, 0};
      x += known.advance;
      i += length;
    }
    if (count == 0) return false;
    run_.glyphs = glyph_buffer_;
    run_.count = count;
    run_.width = x;
    run_.height = font.height;
    if (run_.before_split < 0) run_.before_split = x;
    return true;
  }

  void ShowPending() {
    for (auto& [key, font] : fonts_) {
      if (font.pending.empty()) continue;
      cairo_set_scaled_font(cr_, font.scaled);
      cairo_show_glyphs(cr_, font.pending.data(), static_cast<int>(font.pending.size()));
      font.pending.clear();
    }
  }

  // A measured text: as glyphs of the font's scaled font (count > 0), or else laid out by pango
  // in layout_.
  struct Run {
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    double width = 0, height = 0, before_split = 0;
  };

  // Measures `text` into run_; `split` is the byte index whose distance from the start is wanted.
  // Most texts are Latin text in a font that has all its characters: they are mapped to glyphs
  // straight away, which is many times faster than a pango layout for every field. Anything
  // else (a character the font lacks) goes through pango, which finds a fallback font.
  void Measure(Font& font, std::string_view text, std::size_t split) {
    ReleaseRun();
    if (MeasureLatin(font, text, split)) return;
    run_.glyphs = glyph_buffer_;
    run_.count = kGlyphBuffer;
    const cairo_status_t status = cairo_scaled_font_text_to_glyphs(
        font.scaled, 0, 0, text.data(), static_cast<int>(text.size()), &run_.glyphs, &run_.count,
        nullptr, nullptr, nullptr);
    bool fast = status == CAIRO_STATUS_SUCCESS && run_.count > 0;
    for (int i = 0; fast && i < run_.count; ++i) fast = run_.glyphs[i].index != 0;
    if (fast) {
      cairo_text_extents_t extents;
      cairo_scaled_font_glyph_extents(font.scaled, run_.glyphs, run_.count, &extents);
      run_.width = extents.x_advance;
      run_.height = font.height;
      run_.before_split = run_.width;
      if (split != std::string_view::npos) {
        const int index = static_cast<int>(CodePointCount(text.substr(0, split)));
        if (index < run_.count) run_.before_split = run_.glyphs[index].x;
      }
      return;
    }
    ReleaseRun();
    if (&font != current_font_) {
      pango_layout_set_font_description(layout_, font.description);
      current_font_ = &font;
    }
    pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    int width_units = 0, height_units = 0;
    pango_layout_get_size(layout_, &width_units, &height_units);
    run_.width = width_units / double(PANGO_SCALE);
    run_.height = height_units / double(PANGO_SCALE);
    run_.before_split = run_.width;
    if (split != std::string_view::npos) {
      PangoRectangle position;
      pango_layout_index_to_pos(layout_, static_cast<int>(split), &position);
      run_.before_split = position.x / double(PANGO_SCALE);
    }
  }

  void ReleaseRun() {
    if (run_.glyphs != nullptr && run_.glyphs != glyph_buffer_) cairo_glyph_free(run_.glyphs);
    run_.glyphs = nullptr;
    run_.count = 0;
  }

  Font& FontFor(const Field& field) {
    const double size = (field.font_size > 0 ? field.font_size : page_.font_size) * scale_;
    const auto key = std::make_pair(field.bold, size);
    auto found = fonts_.find(key);
    if (found != fonts_.end()) return found->second;
    Font font;
    font.description = pango_font_description_from_string(page_.font_family.c_str());
    pango_font_description_set_absolute_size(font.description, size * PANGO_SCALE);
    pango_font_description_set_weight(font.description,
                                      field.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    PangoFont* loaded =
        pango_context_load_font(pango_layout_get_context(layout_), font.description);
    if (loaded == nullptr) {
      throw Exception("fonte não encontrada: '" + page_.font_family + "'");
    }
    font.scaled =
        cairo_scaled_font_reference(pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(loaded)));
    g_object_unref(loaded);
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(font.scaled, &extents);
    font.ascent = extents.ascent;
    font.height = extents.ascent + extents.descent;
    Font& kept = fonts_.emplace(key, font).first->second;
    std::string fraction(1, decimal_);
    fraction.append(static_cast<std::size_t>(kDecimalPlaces), '0');
    Measure(kept, fraction, std::string_view::npos);
    kept.fraction_width = run_.width;
    return kept;
  }

  // A tile of one dot and a gap, repeated along the page.
  cairo_pattern_t* DotPattern(double height, double gray) {
    if (dots_ != nullptr) return dots_;
    const cairo_rectangle_t period = {0, 0, 2.0, height};
    cairo_surface_t* tile = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &period);
    cairo_t* draw = cairo_create(tile);
    cairo_set_source_rgb(draw, gray, gray, gray);
    cairo_rectangle(draw, 0, 0, 0.9, height);
    cairo_fill(draw);
    cairo_destroy(draw);
    dots_ = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(dots_, CAIRO_EXTEND_REPEAT);
    return dots_;
  }

  // Raises on a failed write, which cairo's status may not show.
  void CheckWrites() const {
    if (stream_.error != 0) {
      throw Exception(std::string("erro ao gravar a saída: ") + std::strerror(stream_.error));
    }
  }

  // Raises on an error of cairo's or a failed write.
  void Check(cairo_status_t status) const {
    CheckWrites();
    if (status == CAIRO_STATUS_SUCCESS) return;
    if (status == CAIRO_STATUS_WRITE_ERROR) {
      throw Exception(std::string("erro ao gravar a saída: ") + std::strerror(errno));
    }
    throw Exception(std::string("erro ao gerar o PDF: ") + cairo_status_to_string(status));
  }

  std::FILE* out_;
  PdfStream stream_;
  PageSetup page_;
  double left_ = 0, top_ = 0, column_ = 0, line_ = 0;
  double scale_ = 1;  // PageSetup::FontScale
  char decimal_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  PangoLayout* layout_ = nullptr;
  std::map<std::pair<bool, double>, Font> fonts_;
  Font* current_font_ = nullptr;
  struct Segment {
    double x0, x1, y;
  };
  std::vector<Segment> strokes_[5];
  std::vector<Segment> shades_;
  cairo_pattern_t* dots_ = nullptr;
  static constexpr int kGlyphBuffer = 256;
  cairo_glyph_t* glyph_buffer_ = cairo_glyph_allocate(kGlyphBuffer);
  Run run_;
};

}  // namespace

std::unique_ptr<Renderer> MakePdfRenderer(std::FILE* out, char decimal_separator) {
  return std::make_unique<PdfRenderer>(out, decimal_separator);
}

}  // namespace krw::render
