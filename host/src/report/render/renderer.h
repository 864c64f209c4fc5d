#pragma once

// The output formats behind RenderSink. The sink hands a renderer the laid-out pages one at a
// time, each as bands at line positions with the texts of their fields already resolved.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "krw/host/render.h"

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
  // Called once, before EndDocument.
  virtual void Describe(const DocumentInfo&) {}
  virtual void BeginDocument(const Definition& definition, int pages) = 0;
  virtual void BeginPage(int number) = 0;
  // A field of a band whose first line is `top` (0 is the page's first printable line).
  virtual void Text(const Field& field, int top, std::string_view text) = 0;
  virtual void DrawRule(const Rule& rule, int top, bool band_has_lines) = 0;
  virtual void EndPage() = 0;
  // Finishes the document; raises Exception on a write error.
  virtual void EndDocument() = 0;
};

std::unique_ptr<Renderer> MakeTextRenderer(std::FILE* out);
std::unique_ptr<Renderer> MakeHtmlRenderer(std::FILE* out);
#if defined(KRW_WITH_PDF)
std::unique_ptr<Renderer> MakePdfRenderer(std::FILE* out);
#endif

// Texts from the database may hold bytes that are no UTF-8 and control characters (a line break
// in a name): every output gets valid UTF-8, a control character as a blank and a byte that
// starts no character as U+FFFD, so that a field stays on its line and the PDF and the XLSX
// accept it. Returns `text` itself when it is clean, else the cleaned text in `scratch`.
std::string_view Printable(std::string_view text, std::string& scratch);

// Where a decimal-aligned text splits: the index of its last decimal separator of the current
// locale, or npos when it has none.
std::size_t DecimalSplit(std::string_view text);

// Decimals reserved to the right of the decimal separator of a decimal-aligned field.
constexpr int kDecimalPlaces = 2;

}  // namespace krw::render
