// The pages of a text or HTML print rendered by workers beside the print's thread: the same
// bytes, warnings and progress as the print's thread gives alone, whatever the page count (one
// chunk of pages, chunks exactly full, one page over) and the number of workers; a write of the
// output that fails while workers render stops the print with the writer's one-line error, and
// the next print is whole.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "krw/host/fault.h"
#include "krw/host/render_sink.h"
#include "krw/platform.h"

namespace krw::render {
namespace {

// Ten lines a page: a header of two lines and eight lines of body.
const char* const kDefinition = R"(titulo = "Páginas"
sem_dados = "Nada."
[pagina]
colunas = 40
[fonte]
tamanho = 50
entrelinha = 1.5
[cabecalho]
linhas = 2
[[cabecalho.campo]]
valor = "titulo"
coluna = 0
largura = 20
[[cabecalho.campo]]
valor = "pagina"
coluna = 20
largura = 20
alinhamento = "direita"
[[cabecalho.campo]]
valor = "empresa"
coluna = 0
largura = 20
linha = 1
[secao.1]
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
  static void Calls(RenderSink& sink, int details, bool mixed) {
    for (int i = 0; i < details; ++i) {
      if (mixed && i % 50 == 0) {
        sink.HeaderCompany(1 + i / 200);
        sink.PrintSection(1);
      }
      sink.SetValue("D", mixed && i % 3 == 0 ? "Lote ção " + std::to_string(i)
                                             : "Unidade " + std::to_string(i));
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

  Printed Print(OutputFormat format, int workers, int details, bool mixed) {
    Printed printed;
    RenderOptions options;
    options.format = format;
    options.issued = EncodeDate(2024, 5, 2) + EncodeTime(9, 30, 0, 0);
    options.page_workers = workers;
    options.progress = &Progress;
    options.progress_context = &printed;
    std::FILE* out = std::tmpfile();
    try {
      RenderSink sink(definition_, out, options);
      Calls(sink, details, mixed);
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
};

struct Case {
  const char* name;
  int details;
  bool mixed;
  int pages;  // 0: not checked
};

const Case kCases[] = {
    {"one page", 5, false, 1},
    {"one chunk, full", 128, false, 16},
    {"two chunks, full", 256, false, 32},
    {"a page over two chunks", 257, false, 33},
    {"captions, companies, wide texts", 1000, true, 0},
};

TEST_F(PageWorkersTest, WorkersGiveWhatThePrintsThreadGivesAlone) {
  for (const OutputFormat format : {OutputFormat::kText, OutputFormat::kHtml}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(format == OutputFormat::kText ? "text, " : "html, ") + c.name);
      const Printed alone = Print(format, 0, c.details, c.mixed);
      if (c.pages > 0) {
        EXPECT_EQ(alone.pages, c.pages);
      }
      std::vector<std::pair<int, int>> every_page;
      for (int page = 1; page <= alone.pages; ++page) every_page.emplace_back(page, alone.pages);
      ASSERT_EQ(alone.progress, every_page);
      if (c.mixed) {
        EXPECT_GT(alone.pages, 100);
        ASSERT_EQ(alone.warnings.size(), 1u);
        EXPECT_NE(alone.bytes.find("ção"), std::string::npos);
      }
      for (const int workers : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const Printed beside = Print(format, workers, c.details, c.mixed);
        EXPECT_EQ(beside.pages, alone.pages);
        EXPECT_TRUE(beside.bytes == alone.bytes) << "the outputs differ";
        EXPECT_EQ(beside.warnings, alone.warnings);
        EXPECT_EQ(beside.progress, alone.progress);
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

}  // namespace
}  // namespace krw::render
