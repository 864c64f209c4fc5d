// The pages of a text, HTML or PDF print laid out on a thread of their own and rendered by
// workers beside the print's thread: the same bytes, warnings and progress as the print's
// thread gives alone (the PDF's character ids too, first used on any page and in any order), whatever the page count (one chunk of pages, chunks exactly full, one page over), the
// calls' length (many blocks of them, a value longer than a block) and the number of workers; a
// write of the output or of the page spool that fails on another thread stops the print with
// the writer's one-line error, a print that fails on its own thread leaves no thread behind, and
// the next print is whole.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "krw/host/fault.h"
#include "krw/host/render_sink.h"
#include "krw/platform.h"
#include "support/environment.h"
#include "support/page_definitions.h"

namespace krw::render {
namespace {

// Ten lines a page: a header of two lines and eight lines of body.
const std::string kDefinition = R"(titulo = "Páginas"
sem_dados = "Nada."
)" + test::kTenLinePage + R"([secao.1]
linhas = 2
repetir = true
[[secao.1.campo]]
texto = "Descrição"
coluna = 0
largura = 20
[[secao.1.regua]]
linha = 1
ate = 32
[secao.2]
[[secao.2.campo]]
parametro = "D"
coluna = 0
largura = 12
[[secao.2.campo]]
parametro = "C"
formato = "cpf_cnpj"
coluna = 12
largura = 16
[[secao.2.campo]]
parametro = "V"
coluna = 28
largura = 12
alinhamento = "decimal"
[secao.3]
linhas = 0
fim_repeticao = true
[[secao.3.regua]]
)";

struct Printed {
  std::string bytes;
  std::vector<std::string> warnings;
  std::vector<std::pair<int, int>> progress;  // page, pages
  int pages = 0;
};

class PageWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    definition_ = ParseDefinition(kDefinition, "t.toml");
    ASSERT_EQ(definition_.page.LinesPerPage(), 10);
  }
  void TearDown() override { fault::DisarmAll(); }

  // `details` detail lines, eight to a page; `mixed`: under captions repeated on continuation
  // pages, with texts beyond ASCII, CNPJs too wide for their column, companies changing and
  // pages ended by the report.
  // `varied`: some lines also show three of 200 characters beyond ASCII, a different three
  // every time, and now and then one only a fallback face has (U+1D49C).
  static void Calls(RenderSink& sink, int details, bool mixed, bool huge = false,
                    bool varied = false) {
    for (int i = 0; i < details; ++i) {
      if (huge && i == 3) {
        // Longer than a block of recorded calls: the column shows its start.
        sink.SetValue("D", std::string(700 * 1024, 'x'));
        sink.SetValue("C", "");
        sink.SetValue("V", "1,00");
        sink.PrintSection(2);
        continue;
      }
      if (mixed && i % 50 == 0) {
        sink.HeaderCompany(1 + i / 200);
        sink.PrintSection(1);
      }
      std::string description = mixed && i % 3 == 0 ? "Lote ção " + std::to_string(i)
                                                    : "Unidade " + std::to_string(i);
      if (varied && i % 5 == 1) {
        for (int k = 0; k < 3; ++k) {
          const auto code = static_cast<unsigned>(0xC0 + (i * 37 + k * 71) % 200);
          description += static_cast<char>(0xC0 | (code >> 6));
          description += static_cast<char>(0x80 | (code & 0x3F));
        }
        if (i % 97 == 1) description += "\xF0\x9D\x92\x9C";
      }
      sink.SetValue("D", description);
      sink.SetValue("C", mixed && i % 7 == 0 ? "12345678000195" : "26705534940");
      sink.SetValue("V", std::to_string(i * 37) + ",5" + std::to_string(i % 10));
      sink.PrintSection(2);
      if (mixed && i % 50 == 49) {
        sink.PrintSection(3);
        sink.EndOfPage(i % 100 == 99);
      }
    }
  }

  static void Progress(void* context, int page, int pages) {
    static_cast<Printed*>(context)->progress.emplace_back(page, pages);
  }

  // `layout` 1: the sections are laid out on a thread of their own; 0: on the print's thread.
  Printed Print(OutputFormat format, int workers, int details, bool mixed, int layout = 0,
                bool huge = false) {
    Printed printed;
    RenderOptions options;
    options.format = format;
    options.issued = EncodeDate(2024, 5, 2) + EncodeTime(9, 30, 0, 0);
    options.page_workers = workers;
    options.pdfa = pdfa_;
    options.layout_thread = layout;
    options.progress = &Progress;
    options.progress_context = &printed;
    std::FILE* out = std::tmpfile();
    try {
      RenderSink sink(definition_, out, options);
      Calls(sink, details, mixed, huge, varied_);
      sink.Finish();
      printed.warnings = sink.Warnings();
      printed.pages = sink.PageCount();
    } catch (...) {
      std::fclose(out);
      throw;
    }
    std::rewind(out);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) printed.bytes.append(buffer, n);
    std::fclose(out);
    return printed;
  }

  Definition definition_;
  bool pdfa_ = false, varied_ = false;
};

struct Case {
  const char* name;
  int details;
  bool mixed;
  int pages;  // 0: not checked
  bool huge = false;
};

const Case kCases[] = {
    {"one page", 5, false, 1},
    {"one chunk, full", 128, false, 16},
    {"two chunks, full", 256, false, 32},
    {"a page over two chunks", 257, false, 33},
    {"captions, companies, wide texts", 1000, true, 0},
    // Some megabytes of recorded calls: blocks handed over while the ring of them is full.
    {"many blocks of calls", 60000, true, 0},
    {"a value longer than a block of calls", 20, false, 3, true},
};

TEST_F(PageWorkersTest, WorkersGiveWhatThePrintsThreadGivesAlone) {
  for (const OutputFormat format : {OutputFormat::kText, OutputFormat::kHtml}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(format == OutputFormat::kText ? "text, " : "html, ") + c.name);
      const Printed alone = Print(format, 0, c.details, c.mixed, 0, c.huge);
      if (c.pages > 0) {
        EXPECT_EQ(alone.pages, c.pages);
      }
      std::vector<std::pair<int, int>> every_page;
      for (int page = 1; page <= alone.pages; ++page) every_page.emplace_back(page, alone.pages);
      ASSERT_EQ(alone.progress, every_page);
      if (c.mixed) {
        EXPECT_GT(alone.pages, 100);
        ASSERT_FALSE(alone.warnings.empty());
        EXPECT_NE(alone.bytes.find("ção"), std::string::npos);
      }
      if (c.huge) {
        ASSERT_EQ(alone.warnings.size(), 1u);
        EXPECT_NE(alone.bytes.find("xxxxxxxxxxxx"), std::string::npos);
      }
      for (const int layout : {0, 1}) {
        for (const int workers : {0, 1, 2, 4}) {
          if (layout == 0 && workers == 0) continue;
          SCOPED_TRACE(std::to_string(workers) + " workers, layout thread " +
                       std::to_string(layout));
          const Printed beside = Print(format, workers, c.details, c.mixed, layout, c.huge);
          EXPECT_EQ(beside.pages, alone.pages);
          EXPECT_TRUE(beside.bytes == alone.bytes) << "the outputs differ";
          EXPECT_EQ(beside.warnings, alone.warnings);
          EXPECT_EQ(beside.progress, alone.progress);
        }
      }
    }
  }
}

TEST_F(PageWorkersTest, AFailedWriteStopsThePrintWithOneLineAndTheNextIsWhole) {
  for (const OutputFormat format : {OutputFormat::kText, OutputFormat::kHtml}) {
    SCOPED_TRACE(format == OutputFormat::kText ? "text" : "html");
    fault::StartCounting();
    const Printed clean = Print(format, 3, 6000, true);
    const int writes = fault::Calls(fault::Site::kOutputWrite);
    fault::DisarmAll();
    ASSERT_GT(writes, 2);
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes));
      fault::Arm(fault::Site::kOutputWrite, nth);
      try {
        Print(format, 3, 6000, true);
        ADD_FAILURE() << "the print did not fail";
      } catch (const Exception& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("erro ao gravar a saída", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      }
      fault::DisarmAll();
      EXPECT_TRUE(Print(format, 3, 6000, true).bytes == clean.bytes) << "the next print differs";
    }
  }
}

// The page spool is written on the layout thread: each of its writes failing in turn stops the
// print with the spool's one-line error, raised on the print's thread at a later call or at
// Finish(), and the next print is whole.
TEST_F(PageWorkersTest, AFailedSpoolWriteOnTheLayoutThreadStopsThePrintWithOneLine) {
  fault::StartCounting();
  const Printed clean = Print(OutputFormat::kText, 2, 60000, true, 1);
  const int writes = fault::Calls(fault::Site::kSpoolWrite);
  fault::DisarmAll();
  ASSERT_GT(writes, 2);
  for (const int nth : {1, 2, writes / 2, writes}) {
    SCOPED_TRACE("spool write " + std::to_string(nth) + " of " + std::to_string(writes));
    fault::Arm(fault::Site::kSpoolWrite, nth);
    try {
      Print(OutputFormat::kText, 2, 60000, true, 1);
      ADD_FAILURE() << "the print did not fail";
    } catch (const Exception& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("erro no arquivo temporário da impressão", 0), 0u) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    fault::DisarmAll();
    EXPECT_TRUE(Print(OutputFormat::kText, 2, 60000, true, 1).bytes == clean.bytes)
        << "the next print differs";
  }
}

// A print that fails on its own thread (the report raised) while the layout thread is busy with
// blocks still queued: the sink goes away without waiting for them to be laid out, and without
// leaving its thread running.
TEST_F(PageWorkersTest, APrintFailingOnItsThreadStopsTheLayoutThread) {
  for (const int before_failing : {0, 1, 5000, 60000}) {
    SCOPED_TRACE(std::to_string(before_failing) + " details before the failure");
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    try {
      RenderOptions options;
      options.layout_thread = 1;
      RenderSink sink(definition_, out, options);
      Calls(sink, before_failing, true);
      throw Exception("the report failed");
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "the report failed");
    }
    EXPECT_EQ(std::ftell(out), 0L) << "a failed print wrote output";
    std::fclose(out);
  }
  const Printed alone = Print(OutputFormat::kText, 0, 1000, true, 0);
  EXPECT_TRUE(Print(OutputFormat::kText, 0, 1000, true, 1).bytes == alone.bytes);
}

// A section the definition lacks is refused at the call that prints it, as on the print's own
// thread: the message names the section.
TEST_F(PageWorkersTest, AnUndefinedSectionIsRefusedAtItsCall) {
  for (const int layout : {0, 1}) {
    SCOPED_TRACE("layout thread " + std::to_string(layout));
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    RenderOptions options;
    options.layout_thread = layout;
    RenderSink sink(definition_, out, options);
    Calls(sink, 10, false);
    try {
      sink.PrintSection(7);
      ADD_FAILURE() << "section 7 was printed";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "definição 't.toml': seção 7 não definida");
    }
    std::fclose(out);
  }
}

// The PDF's pages rendered on workers: the file of the print's thread alone, byte for byte,
// ordinary and PDF/A (with a fallback face), whatever the number of workers; the characters
// are first used on pages of every chunk, so that each worker's own ids differ from the
// document's (and differ in which of them a literal string escapes). A failed write is one
// line, and the next print is whole.
TEST_F(PageWorkersTest, PdfPagesOnWorkersAreTheFileOfThePrintsThreadAlone) {
  const test::EnvironmentScope epoch("SOURCE_DATE_EPOCH", "1735689600");
  definition_.page.fallback_families = {"DejaVu Serif", "DejaVu Math TeX Gyre"};
  varied_ = true;
  try {
    Print(OutputFormat::kPdf, 0, 1, false);
  } catch (const Exception&) {
    GTEST_SKIP() << "a build without the PDF";
  }
  for (const bool pdfa : {false, true}) {
    pdfa_ = pdfa;
    for (const Case& c : kCases) {
      if (c.details > 10000) continue;  // the many calls are the layout's, tested above
      SCOPED_TRACE(std::string(pdfa ? "PDF/A, " : "PDF, ") + c.name);
      Printed alone;
      try {
        alone = Print(OutputFormat::kPdf, 0, c.details, c.mixed, 0, c.huge);
      } catch (const Exception& e) {
        // The PDF/A half draws a character from DejaVu's Math face, which a machine without
        // DejaVu's other faces (the Windows folder ships DejaVu Sans alone) refuses in PDF/A:
        // there only the ordinary half runs.
        if (!pdfa || std::string(e.what()).find("nem nas de reserva") == std::string::npos) throw;
        std::printf("PDF/A half left out: no fallback face here has U+1D49C\n");
        break;
      }
      ASSERT_EQ(alone.bytes.compare(0, 5, "%PDF-"), 0);
      EXPECT_EQ(alone.bytes.find("/Type /Metadata") != std::string::npos, pdfa);
      for (const int layout : {0, 1}) {
        for (const int workers : {1, 2, 4}) {
          SCOPED_TRACE(std::to_string(workers) + " workers, layout thread " +
                       std::to_string(layout));
          const Printed beside = Print(OutputFormat::kPdf, workers, c.details, c.mixed, layout,
                                       c.huge);
          EXPECT_EQ(beside.pages, alone.pages);
          EXPECT_TRUE(beside.bytes == alone.bytes) << "the files differ";
          EXPECT_EQ(beside.warnings, alone.warnings);
          EXPECT_EQ(beside.progress, alone.progress);
        }
      }
    }
  }

  // A write failing while the workers render and deflate: the writer's one line, and the next
  // print is whole.
  pdfa_ = false;
  fault::StartCounting();
  const Printed clean = Print(OutputFormat::kPdf, 4, 6000, true);
  const int writes = fault::Calls(fault::Site::kOutputWrite);
  fault::DisarmAll();
  ASSERT_GT(writes, 2);
  for (const int nth : {1, writes / 2, writes}) {
    SCOPED_TRACE("PDF, write " + std::to_string(nth) + " of " + std::to_string(writes));
    fault::Arm(fault::Site::kOutputWrite, nth);
    try {
      Print(OutputFormat::kPdf, 4, 6000, true);
      ADD_FAILURE() << "the print did not fail";
    } catch (const Exception& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("erro ao gravar a saída", 0), 0u) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    fault::DisarmAll();
    EXPECT_TRUE(Print(OutputFormat::kPdf, 4, 6000, true).bytes == clean.bytes)
        << "the next print differs";
  }
}

}  // namespace
}  // namespace krw::render
