#pragma once

// The output formats behind RenderSink. The sink hands a renderer the laid-out pages one at a
// time, each as bands at line positions with the texts of their fields already resolved.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "krw/host/render_sink.h"

namespace krw::render {

// What the document says of itself, for formats that carry it (the PDF's metadata).
struct DocumentInfo {
  std::string title;
  std::string author;   // the companies of the pages, in the order of their first page
  std::string subject;  // the page header's parameter texts of the first page ("Período de ...")
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void BeginDocument(const Definition& definition, int pages) = 0;
  virtual void BeginPage(int number) = 0;
  // A field of a band whose first line is `top` (0 is the page's first printable line).
  virtual void Text(const Field& field, int top, std::string_view text) = 0;
  virtual void DrawRule(const Rule& rule, int top, bool band_has_lines) = 0;
  virtual void EndPage() = 0;
  // Called once, before EndDocument.
  virtual void Describe(const DocumentInfo&) {}
  // Finishes the document; raises Exception on a write error.
  virtual void EndDocument() = 0;

  // Pages rendered by other instances of the same format (made on no stream, after the same
  // BeginDocument), written out as they are, between BeginDocument and EndDocument.
  virtual void Append(std::string_view) {}
  // A renderer made on no stream keeps what it writes: this hands it over in `into` and forgets
  // it.
  virtual void TakeOutput(std::string& into) { into.clear(); }
};

// Each writes to `out` (the text and HTML renderers: kept for TakeOutput when null);
// `decimal_separator` is the locale's, on which decimal-aligned fields line
// up.
std::unique_ptr<Renderer> MakeTextRenderer(std::FILE* out, char decimal_separator);
std::unique_ptr<Renderer> MakeHtmlRenderer(std::FILE* out, char decimal_separator);
#if defined(KRW_WITH_PDF)
class PdfSigner;

// What a PDF is beyond its pages.
struct PdfOptions {
  // PDF/A-2b: the XMP packet, the sRGB output intent, the trailer's file identifier, and every
  // character drawn from a face that has it (the definition's face, else the first of
  // `fallback_families` that has it); a character no face has raises Exception naming it, the
  // page and the field.
  bool archive = false;
  std::vector<std::string> fallback_families;
  // Signs the file (an incremental update holding the signature); not owned.
  const PdfSigner* signer = nullptr;
};

// Exported for the PDF writer's own tests. `compressors`: the threads that compress the pages
// beside the renderer (-1: as the processors allow; 0: none, the renderer's thread does).
KRW_HOST_API std::unique_ptr<Renderer> MakePdfRenderer(std::FILE* out, char decimal_separator,
                                                       int compressors = -1,
                                                       PdfOptions options = {});
#endif

// Where a decimal-aligned text splits: the index of its last decimal separator, or npos when it
// has none.
inline std::size_t DecimalSplit(std::string_view text, char decimal_separator) {
  return text.rfind(decimal_separator);
}

// Decimals reserved to the right of the decimal separator of a decimal-aligned field.
constexpr int kDecimalPlaces = 2;

// The one rule of every output for an amount (a right- or decimal-aligned field) that does not
// fit: a text of more characters than the field's columns would lose digits, and is shown as a
// "#" for each column instead, no wider than the column (the text output's grid, where a
// character is a column, decides for the PDF and the HTML too).
inline bool OverflowsColumn(const Field& field, std::string_view text) {
  return (field.align == Align::kRight || field.align == Align::kDecimal) &&
         text.size() > static_cast<std::size_t>(field.width) &&
         CodePointCount(text) > static_cast<std::size_t>(field.width);
}

}  // namespace krw::render
