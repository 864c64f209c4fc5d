// One standalone HTML file: every page is a sheet of the definition's paper, with its fields
// placed absolutely on the grid; the print style sheet puts one page on each printed sheet.

#include <cstdio>
#include <string>

#include "krw/host/output_buffer.h"
#include "output/render/renderer.h"

namespace krw::render {
namespace {

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
}

void AppendPt(std::string& out, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2fpt", value);
  out += buffer;
}

class HtmlRenderer final : public Renderer {
 public:
  HtmlRenderer(std::FILE* out, char decimal_separator) : out_(out), decimal_(decimal_separator) {}

  void BeginDocument(const Definition& definition, int) override {
    page_ = definition.page;
    constexpr double kPtPerMm = 72.0 / 25.4;
    left_ = page_.margin_left_mm * kPtPerMm;
    top_ = page_.margin_top_mm * kPtPerMm;
    column_ = page_.ColumnWidthPt();
    line_ = page_.LineHeightPt();
    std::string& o = out_.Raw();
    o += "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    AppendEscaped(o, definition.title);
    o += "</title>\n<style>\n@page { size: ";
    o += page_.paper == PaperSize::kA4 ? "A4" : "letter";
    o += page_.landscape ? " landscape" : " portrait";
    o +=
        "; margin: 0; }\n* { box-sizing: border-box; }\nbody { margin: 0; background: #8a8a8a; }\n";
    o += ".page { position: relative; overflow: hidden; background: #fff; margin: 12pt auto;"
         " box-shadow: 0 1pt 6pt rgba(0,0,0,.4); width: ";
    AppendPt(o, page_.WidthPt());
    o += "; height: ";
    AppendPt(o, page_.HeightPt());
    o += "; font-family: '";
    AppendEscaped(o, page_.font_family);
    o += "', 'DejaVu Sans', Arial, sans-serif; font-size: ";
    AppendPt(o, page_.font_size);
    o += "; font-variant-numeric: tabular-nums; color: #000; }\n";
    o += ".f { position: absolute; white-space: pre; overflow: hidden; height: ";
    AppendPt(o, line_);
    o += "; line-height: ";
    AppendPt(o, line_);
    o += "; }\n.b { font-weight: bold; }\n.r, .d { text-align: right; }\n.c { text-align: center; "
         "}\n";
    // The decimal separator and the decimals in tabular digits: about 0.32em and 0.64em each.
    o += ".d .x { display: inline-block; text-align: left; width: ";
    char width[32];
    std::snprintf(width, sizeof width, "%.2fem", 0.32 + 0.64 * kDecimalPlaces);
    o += width;
    o += "; }\n.h { position: absolute; }\n";
    o += ".thin { border-top: 0.6pt solid #000; }\n.thick { border-top: 1.4pt solid #000; }\n";
    o += ".double { border-top: 2.4pt double #000; }\n.dotted { border-top: 0.6pt dotted #777; }\n";
    o += ".shade { background: #e4e8ee; }\n";
    o += "@media print { body { background: none; } .page { margin: 0; box-shadow: none;"
         " break-after: page; page-break-after: always; } .page:last-child { break-after: auto;"
         " page-break-after: auto; } .shade { -webkit-print-color-adjust: exact;"
         " print-color-adjust: exact; } }\n";
    o += "</style>\n</head>\n<body>\n";
    out_.MaybeFlush();
  }

  void BeginPage(int number) override {
    std::string& o = out_.Raw();
    o += "<div class=\"page\" id=\"p";
    o += std::to_string(number);
    o += "\">\n";
  }

  void Text(const Field& field, int top, std::string_view text) override {
    if (text.empty()) return;
    std::string& o = out_.Raw();
    o += "<div class=\"f";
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
    o += "\" style=\"left:";
    AppendPt(o, left_ + field.column * column_);
    o += ";top:";
    AppendPt(o, top_ + (top + field.line) * line_);
    o += ";width:";
    AppendPt(o, field.width * column_);
    if (field.font_size > 0) {
      o += ";font-size:";
      AppendPt(o, field.font_size);
    }
    o += "\">";
    if (field.align == Align::kDecimal) {
      const std::size_t split = DecimalSplit(text, decimal_);
      AppendEscaped(o, text.substr(0, split));
      o += "<span class=\"x\">";
      if (split != std::string_view::npos) AppendEscaped(o, text.substr(split));
      o += "</span>";
    } else {
      AppendEscaped(o, text);
    }
    o += "</div>\n";
    out_.MaybeFlush();
  }

  void DrawRule(const Rule& rule, int top, bool band_has_lines) override {
    std::string& o = out_.Raw();
    const char* style = "thin";
    double y = top_ + (top + rule.line) * line_;
    double height = 0;
    switch (rule.style) {
      case RuleStyle::kThin:
        break;
      case RuleStyle::kThick:
        style = "thick";
        break;
      case RuleStyle::kDouble:
        style = "double";
        break;
      case RuleStyle::kDotted:
        style = "dotted";
        break;
      case RuleStyle::kShade:
        style = "shade";
        height = line_;
        break;
    }
    if (rule.style != RuleStyle::kShade && band_has_lines) y += line_ / 2;
    o += "<div class=\"h ";
    o += style;
    o += "\" style=\"left:";
    AppendPt(o, left_ + rule.from * column_);
    o += ";top:";
    AppendPt(o, y);
    o += ";width:";
    AppendPt(o, (rule.to - rule.from) * column_);
    o += ";height:";
    AppendPt(o, height);
    o += "\"></div>\n";
  }

  void EndPage() override {
    out_.Raw() += "</div>\n";
    out_.MaybeFlush();
  }

  void EndDocument() override {
    out_.Raw() += "</body>\n</html>\n";
    out_.Flush();
  }

 private:
  OutputBuffer out_;
  PageSetup page_;
  double left_ = 0, top_ = 0, column_ = 0, line_ = 0;
  char decimal_;
};

}  // namespace

std::unique_ptr<Renderer> MakeHtmlRenderer(std::FILE* out, char decimal_separator) {
  return std::make_unique<HtmlRenderer>(out, decimal_separator);
}

}  // namespace krw::render
