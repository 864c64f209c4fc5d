#pragma once

// The rendering sink: lays the sections a report prints out into pages and writes them as text,
// HTML or PDF.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "krw/export.h"
#include "krw/host/definition.h"
#include "krw/host/names.h"
#include "krw/platform.h"
#include "krw/report.h"

namespace krw::render {

enum class OutputFormat : uint8_t { kText, kHtml, kPdf };

class PdfSigner;

struct RenderOptions {
  OutputFormat format = OutputFormat::kText;
  // The date of issue shown in the page header; 0 means the moment the sink is created.
  TDateTime issued = 0;
  // The locale of the date of issue and of the decimal separator decimal-aligned fields line up
  // on; null: the settings in force when the sink is created. Not owned.
  const FormatSettings* settings = nullptr;
  // The names and CNPJs of companies and establishments the page headers show (ReadNames); null,
  // or a code the table lacks, shows the code alone. Not owned.
  const NameTable* names = nullptr;
  // The folder for the temporary file of laid-out pages when the person has not chosen one
  // (TMPDIR): the output's folder, where there is room for the output; empty: the system's.
  std::string spool_folder;
  // The threads that render text and HTML pages beside the print's own at Finish(): -1, as many
  // as the processors allow (none below three, none while the other prints in progress leave
  // fewer than four processors each, at most sixteen); 0, the print's thread renders every page.
  // A PDF is rendered on the print's thread; this is then the threads that compress its pages
  // beside it (-1: one less than the processors, at most three, none below two; 0: none).
  int page_workers = -1;
  // Whether the sections are laid out into pages on a thread of their own, beside the print's
  // thread that walks the statements: -1, where the processors allow (two or more, and not
  // while the other prints in progress take them); 0, never; 1, always.
  int layout_thread = -1;
  // Called as pages are written: page done, pages in all.
  void (*progress)(void* context, int page, int pages) = nullptr;
  void* progress_context = nullptr;
  // The PDF as PDF/A-2b (also when the definition says `pdfa = true`).
  bool pdfa = false;
  // Signs the PDF; not owned.
  const PdfSigner* signer = nullptr;
  // What the definition's "assinatura_digital" shows: "Assinado digitalmente por ...".
  std::string signed_by;
};

// Lays the sections a report prints out into pages and, on Finish(), writes the document to
// `out`. Sections are placed one under the other; a section that does not fit on the page ends
// it, and every page starts with the page header. While the report prints, the laid-out pages are
// kept in a temporary file (a few bytes per shown value), so memory stays small for long prints;
// they are written out once the page count is known.
class KRW_HOST_API RenderSink : public ReportSink {
 public:
  RenderSink(Definition definition, std::FILE* out, RenderOptions options);
  ~RenderSink() override;
  RenderSink(const RenderSink&) = delete;
  RenderSink& operator=(const RenderSink&) = delete;

  void SetValue(std::string_view name, std::string_view value) override;
  // Raises Exception "definição 'FILE': seção N não definida" for a section the definition lacks.
  void PrintSection(int section) override;
  void HeaderCreated() override;
  void HeaderCompany(int company) override;
  void HeaderEstab(std::string_view estab) override;
  // True ends the current page (nothing happens on a page still empty); false does nothing.
  void EndOfPage(bool flag) override;
  Note NoteBefore(int section) const override;
  void UnitShown(int64_t unit) override;

  // Places the closing band and writes the document. A print that laid out nothing gives one
  // page with the header and the definition's no-data text. Raises Exception on a write error.
  void Finish();
  // Pages laid out so far.
  int PageCount() const;
  // After Finish(): one line per field whose text was wider than its column on some line
  // (the text output cuts it, or shows an amount as "#"), "aviso: o campo R6 da seção 9 não
  // coube na coluna em 12 linhas".
  std::vector<std::string> Warnings() const;

 private:
  struct Layout;
  std::unique_ptr<Layout> layout_;
};

}  // namespace krw::render
