// One standalone HTML file: every page is a sheet of the definition's paper holding one table,
// a row per line of the page and a cell per field, on a grid of the definition's columns. The
// page header's lines are the table's head. The table lays out automatically: a column is at
// least as wide as its grid share and as wide as the text in it needs, so no text is cut at any
// zoom or in any font; selecting a page and pasting it into a spreadsheet gives its cells. The
// print style sheet puts one page on each printed sheet.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "krw/host/output_buffer.h"
#include "output/render/renderer.h"
#include "text/markup.h"
#include "text/utf8.h"

namespace krw::render {
namespace {

void AppendPt(std::string& out, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2fpt", value);
  out += buffer;
}

// A field placed on a line of the page, its text already escaped into the page's text store.
struct Cell {
  int line;
  int column;
  int width;
  std::size_t text_begin, text_end;
  Align align;
  bool bold;
  double font_size;
  bool marks;             // the "#" of an amount that does not fit
  std::size_t title_end;  // past text_end: the whole text of a cut one, for its title
};

// Where a rule runs on its line.
enum class Edge : uint8_t { kMiddle, kTop, kBottom };

// A rule across columns [from, to) of a line.
struct Stroke {
  int line;
  int from;
  int to;
  RuleStyle style;
  Edge edge;
};

const char* StyleClass(RuleStyle style, Edge edge) {
  static constexpr const char* kClasses[][3] = {
      {"thin", "et", "bt"}, {"thick", "ek", "bk"}, {"double", "ed", "bd"}, {"dotted", "eo", "bo"}};
  if (style == RuleStyle::kShade) return "shade";
  return kClasses[static_cast<int>(style)][static_cast<int>(edge)];
}

class HtmlRenderer final : public Renderer {
 public:
  explicit HtmlRenderer(std::FILE* out) : out_(out) {}

  void BeginDocument(const Definition& definition, int) override {
    page_ = definition.page;
    header_lines_ = definition.header.lines;
    columns_ = std::max(1, page_.columns);
    constexpr double kPtPerMm = 72.0 / 25.4;
    line_ = page_.LineHeightPt();
    // A scaled font leaves the columns no room to spare, and a browser's table layout rounds
    // its column widths up: 10 % more room keeps the table within the sheet.
    font_scale_ = page_.FontScale();
    if (font_scale_ < 1) font_scale_ *= 0.9;
    std::string& o = out_.Raw();
    o += "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    text::AppendMarkupEscaped(o, definition.title);
    o += "</title>\n<style>\n@page { size: ";
    o += page_.paper == PaperSize::kA4 ? "A4" : "letter";
    o += page_.landscape ? " landscape" : " portrait";
    o +=
        "; margin: 0; }\n* { box-sizing: border-box; }\nbody { margin: 0; background: #8a8a8a; }\n";
    // The sheet is at least the paper's size and grows with a table that needs more.
    o += ".page { background: #fff; margin: 12pt auto; box-shadow: 0 1pt 6pt rgba(0,0,0,.4);"
         " width: max-content; min-width: ";
    AppendPt(o, page_.WidthPt());
    o += "; min-height: ";
    AppendPt(o, page_.HeightPt());
    o += "; padding: ";
    AppendPt(o, page_.margin_top_mm * kPtPerMm);
    o += " ";
    AppendPt(o, page_.margin_right_mm * kPtPerMm);
    o += " ";
    AppendPt(o, page_.margin_bottom_mm * kPtPerMm);
    o += " ";
    AppendPt(o, page_.margin_left_mm * kPtPerMm);
    o += "; font-family: '";
    text::AppendMarkupEscaped(o, page_.font_family);
    o += "', 'DejaVu Sans', Arial, sans-serif; font-size: ";
    AppendPt(o, page_.font_size * font_scale_);
    o += "; font-variant-numeric: tabular-nums; color: #000; }\n";
    o += "table { border-collapse: collapse; border-spacing: 0; table-layout: auto; min-width: ";
    AppendPt(o, page_.WidthPt() - (page_.margin_left_mm + page_.margin_right_mm) * kPtPerMm);
    o += "; }\ncol { width: ";
    char share[32];
    std::snprintf(share, sizeof share, "%.4f%%", 100.0 / columns_);
    o += share;
    o += "; }\ntr { height: ";
    AppendPt(o, line_);
    o += "; }\ntd { padding: 0; white-space: pre; vertical-align: middle; line-height: ";
    AppendPt(o, line_);
    o += "; }\n.b { font-weight: bold; }\n.r, .d { text-align: right; }\n.c { text-align: center; "
         "}\n";
    // Rules are background images, through the middle of a line or along its top edge (the
    // rules of bands without lines), so that they add nothing to a row's height and leave the
    // text and the shading (a background colour) be.
    o += ".thin, .thick, .double, .dotted { background-position: center; }\n";
    o += ".et, .ek, .ed, .eo { background-position: top; }\n";
    o += ".bt, .bk, .bd, .bo { background-position: bottom; }\n";
    o += ".thin, .et, .bt { background-image: linear-gradient(#000, #000); background-size: 100%"
         " 0.6pt; background-repeat: no-repeat; }\n";
    o += ".thick, .ek, .bk { background-image: linear-gradient(#000, #000); background-size: 100%"
         " 1.4pt; background-repeat: no-repeat; }\n";
    o += ".double, .ed, .bd { background-image: linear-gradient(#000 0 0.6pt, transparent 0.6pt"
         " 1.8pt, #000 1.8pt); background-size: 100% 2.4pt; background-repeat: no-repeat; }\n";
    o += ".dotted, .eo, .bo { background-image: repeating-linear-gradient(to right, #777 0 0.6pt,"
         " transparent 0.6pt 2pt); background-size: 100% 0.6pt; background-repeat: no-repeat; }\n";
    o += ".shade { background-color: #e4e8ee; }\n";
    // The "#" of an amount that does not fit, one a column: a "#" is wider than a column.
    o += ".o { letter-spacing: -0.16em; overflow: hidden; }\n";
    // On paper the sheet is the page: no minimum height that rounding could push past it.
    o += "@media print { body { background: none; } .page { margin: 0; box-shadow: none;"
         " min-height: 0; break-after: page; page-break-after: always; } .page:last-child { "
         "break-after: auto;"
         " page-break-after: auto; } thead { display: table-header-group; } tr { break-inside:"
         " avoid; } td { -webkit-print-color-adjust: exact; print-color-adjust: exact; } }\n";
    o += "</style>\n</head>\n<body>\n";
    out_.MaybeFlush();
  }

  void BeginPage(int number) override {
    std::string& o = out_.Raw();
    o += "<div class=\"page\" id=\"p";
    o += std::to_string(number);
    o += "\">\n";
    cells_.clear();
    strokes_.clear();
    texts_.clear();
    lines_ = header_lines_;
  }

  void Text(const Field& field, int top, std::string_view text) override {
    if (text.empty()) return;
    const int line = top + field.line;
    const std::size_t begin = texts_.size();
    const int width = std::max(1, field.width);
    bool marks = false, cut = false;
    if (OverflowsColumn(field, text)) {
      // The rule of every output: a "#" for each column, narrowed to fit them.
      texts_.append(static_cast<std::size_t>(width), '#');
      marks = true;
    } else if (CodePointCount(text) > static_cast<std::size_t>(width)) {
      // A text far wider than its field would widen the page's whole grid: it is cut at the
      // field's end (the text output's rule) and shown whole where the pointer rests.
      const std::string_view shown =
          text.substr(0, text::Utf8PrefixBytes(text, static_cast<std::size_t>(width)));
      text::AppendMarkupEscaped(texts_, shown);
      cut = true;
    } else {
      text::AppendMarkupEscaped(texts_, text);
    }
    const std::size_t end = texts_.size();
    if (cut) text::AppendMarkupEscaped(texts_, text);
    cells_.push_back(Cell{line, std::clamp(field.column, 0, columns_ - 1), width, begin, end,
                          field.align, field.bold, field.font_size, marks,
                          cut ? texts_.size() : end});
    lines_ = std::max(lines_, line + 1);
  }

  void DrawRule(const Rule& rule, int top, bool band_has_lines) override {
    const int from = std::clamp(rule.from, 0, columns_);
    const int to = std::clamp(rule.to <= 0 ? columns_ : rule.to, from, columns_);
    if (to <= from) return;
    // A band without lines draws its rules between lines: along the bottom of the line above,
    // so that a rule at the foot of a full page adds no row, or the top of the page's first.
    int line = top + rule.line;
    Edge edge = Edge::kMiddle;
    if (!band_has_lines && rule.style != RuleStyle::kShade) {
      edge = line > 0 ? Edge::kBottom : Edge::kTop;
      if (line > 0) --line;
    }
    strokes_.push_back(Stroke{line, from, to, rule.style, edge});
    lines_ = std::max(lines_, line + 1);
  }

  void EndPage() override {
    std::string& o = out_.Raw();
    o += "<table>\n<colgroup>";
    for (int i = 0; i < columns_; ++i) o += "<col>";
    o += "</colgroup>\n";
    std::stable_sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) {
      return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    std::size_t next = 0;
    for (int line = 0; line < lines_; ++line) {
      if (line == 0 && header_lines_ > 0) o += "<thead>\n";
      if (line == header_lines_) o += "<tbody>\n";
      const std::size_t first = next;
      while (next < cells_.size() && cells_[next].line == line) ++next;
      Row(o, line, first, next);
      if (line + 1 == header_lines_) o += "</thead>\n";
      out_.MaybeFlush();
    }
    if (lines_ > header_lines_) o += "</tbody>\n";
    o += "</table>\n</div>\n";
    out_.MaybeFlush();
  }

  void Append(std::string_view rendered) override {
    out_.WriteLarge(rendered);
  }

  void TakeOutput(std::string& into) override {
    into.swap(out_.Raw());
    out_.Raw().clear();
  }

  void EndDocument() override {
    out_.Raw() += "</body>\n</html>\n";
    out_.Flush();
  }

 private:
  // The classes of the rules of `line` that cover columns [from, to), appended to `o`.
  void AppendStrokes(std::string& o, int line, int from, int to) const {
    for (const Stroke& stroke : strokes_) {
      if (stroke.line != line || stroke.from > from || stroke.to < to) continue;
      o.push_back(' ');
      o += StyleClass(stroke.style, stroke.edge);
    }
  }

  // The edges where a gap between fields changes its rules.
  void AppendGap(std::string& o, int line, int from, int to) const {
    while (from < to) {
      int end = to;
      for (const Stroke& stroke : strokes_) {
        if (stroke.line != line) continue;
        if (stroke.from > from && stroke.from < end) end = stroke.from;
        if (stroke.to > from && stroke.to < end) end = stroke.to;
      }
      const std::size_t mark = o.size();
      o += "<td class=\"";
      const std::size_t classes = o.size();
      AppendStrokes(o, line, from, end);
      if (o.size() == classes) {
        o.resize(mark);
        o += "<td";
      } else {
        o.erase(classes, 1);  // the first class's leading blank
        o += "\"";
      }
      if (end - from > 1) {
        o += " colspan=\"";
        o += std::to_string(end - from);
        o += "\"";
      }
      o += "></td>";
      from = end;
    }
  }

  void Row(std::string& o, int line, std::size_t first, std::size_t last) const {
    o += "<tr>";
    int at = 0;
    for (std::size_t i = first; i < last; ++i) {
      const Cell& cell = cells_[i];
      // A field that starts under the one before it (an overlap in the definition) starts after it.
      const int from = std::max(at, cell.column);
      if (from >= columns_) break;
      const int to = std::min(columns_, std::max(from + 1, cell.column + cell.width));
      AppendGap(o, line, at, from);
      const Cell& field = cell;
      o += "<td class=\"f";
      if (field.bold) o += " b";
      switch (field.align) {
        case Align::kRight:
          o += " r";
          break;
        case Align::kCenter:
          o += " c";
          break;
        case Align::kDecimal:
          o += " d";
          break;
        default:
          break;
      }
      if (field.marks) o += " o";
      AppendStrokes(o, line, from, to);
      o += "\"";
      if (to - from > 1) {
        o += " colspan=\"";
        o += std::to_string(to - from);
        o += "\"";
      }
      if (field.font_size > 0) {
        o += " style=\"font-size:";
        AppendPt(o, field.font_size * font_scale_);
        o += "\"";
      }
      if (cell.title_end > cell.text_end) {
        o += " title=\"";
        o.append(texts_, cell.text_end, cell.title_end - cell.text_end);
        o += "\"";
      }
      o += ">";
      o.append(texts_, cell.text_begin, cell.text_end - cell.text_begin);
      o += "</td>";
      at = to;
    }
    AppendGap(o, line, at, columns_);
    o += "</tr>\n";
  }

  OutputBuffer out_;
  PageSetup page_;
  int header_lines_ = 0;
  int columns_ = 1;
  double line_ = 0;
  double font_scale_ = 1;  // PageSetup::FontScale, with room for the browser
  std::vector<Cell> cells_;
  std::vector<Stroke> strokes_;
  std::string texts_;
  int lines_ = 0;
};

}  // namespace

std::unique_ptr<Renderer> MakeHtmlRenderer(std::FILE* out, char) {
  return std::make_unique<HtmlRenderer>(out);  // the layout aligns decimals by cells
}

}  // namespace krw::render
