// Every host call a print makes can fail. For each site of fault injection and each N up to the
// calls a clean print of the small fixture makes there (past 60 calls, 40 of the rest spread up
// to the last: CallsToFail), the Nth call fails; the print must then raise one line naming the
// fault, release every host object, leave no file open and no temporary file in its folder, and
// the next print in the same process must be byte for byte the clean one. Runs on every backend
// and for the trace, the text and the PDF output, whose writers differ.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/fault.h"
#include "krw/host/os.h"
#include "krw/host/render_sink.h"
#include "krw/host/report_library.h"
#include "krw/host/trace_sink.h"
#include "krw/report.h"
#include "support/environment.h"
#include "support/fixture_db.h"
#include "support/process_usage.h"

namespace krw {
namespace {

using fault::Site;

// What the message of a print failed at the site starts with or holds.
struct SiteCase {
  Site site;
  const char* message;
};
const SiteCase kSites[] = {
    {Site::kExecutarSQL, "falha injetada: ExecutarSQL"},
    // The database's error gains the statement on its way up, folded onto the same line.
    {Site::kDatabaseError, "erro do banco de dados: falha injetada; instrução: SELECT"},
    {Site::kSetRange, "falha injetada: SetRange"},
    {Site::kCancelRange, "falha injetada: CancelRange"},
    {Site::kFieldRead, "falha injetada: leitura de campo"},
    {Site::kSetValues, "falha injetada: SetValues"},
    {Site::kRepPrintSection, "falha injetada: RepPrintSection"},
    {Site::kHeaderCreate, "falha injetada: TkCabecalhoRelatorio.Create"},
    {Site::kHeaderExecutar, "falha injetada: Executar"},
    {Site::kHeaderEstab, "falha injetada: SetCodigoEstab"},
    {Site::kRepEndOfPage, "falha injetada: RepEndOfPage"},
    {Site::kOutputWrite, "erro ao gravar a saída: "},
    {Site::kSpoolWrite, "erro no arquivo temporário da impressão: "},
};

enum class Output { kTrace, kText, kPdf };
struct OutputCase {
  Output output;
  const char* name;
};
const OutputCase kOutputs[] = {
    {Output::kTrace, "trace"}, {Output::kText, "text"}, {Output::kPdf, "pdf"}};

// The calls to fail at a site a clean print calls `calls` times: every one up to kEvery, then
// kSpread more spread evenly up to the last: every call of all 13 sites took about a minute per
// backend in the sanitizer build, this takes seconds. Only the field reads, the parameter
// values and the PDF's writes exceed it.
constexpr int kEvery = 60;
constexpr int kSpread = 40;
std::vector<int> CallsToFail(int calls) {
  std::vector<int> nths;
  for (int n = 1; n <= calls && n <= kEvery; ++n) nths.push_back(n);
  const int rest = calls - kEvery;
  for (int k = 1; k <= kSpread && rest > 0; ++k) {
    const int n = kEvery + (rest * k + kSpread - 1) / kSpread;
    if (n > nths.back()) nths.push_back(n);
  }
  return nths;
}

bool OneLine(const std::string& message) {
  if (message.empty()) return false;
  for (const char c : message) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

class FaultInjectionTest : public ::testing::TestWithParam<test::Backend> {
 protected:
  void TearDown() override {
    fault::DisarmAll();
    SetCurrentConnection(nullptr);
  }

  // One print as the program makes it: the library's print into the sink, then the sink's end;
  // returns the bytes written. Raises what the print raises; the output file is closed and
  // removed on every path.
  std::string Print(Output output) {
    const std::string path = dir_.File("out.bin");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "w+b"),
                                                        &std::fclose);
    if (out == nullptr) throw std::runtime_error("cannot open " + path);
    struct Remove {
      std::string path;
      ~Remove() { std::remove(path.c_str()); }
    } remove{path};
    {
      std::unique_ptr<ReportSink> sink;
      TraceSink* trace = nullptr;
      render::RenderSink* rendered = nullptr;
      if (output == Output::kTrace) {
        auto owned = std::make_unique<TraceSink>(out.get());
        trace = owned.get();
        sink = std::move(owned);
      } else {
        render::RenderOptions options;
        options.format =
            output == Output::kText ? render::OutputFormat::kText : render::OutputFormat::kPdf;
        options.issued = EncodeDate(2024, 4, 1);
        options.names = &names_;
        options.spool_folder = spool_;
        auto owned = std::make_unique<render::RenderSink>(definition_, out.get(), options);
        rendered = owned.get();
        sink = std::move(owned);
      }
      {
        auto report = std::make_unique<TkrwReport>(sink.get());
        report->SetUserParam("pDataInicial", "01/01/2024");
        report->SetUserParam("pDataFinal", "31/03/2024");
        report->SetUserParam("pListarInfo", "0;1;2");
        library_->Imprimir(report.get());
      }
      if (trace != nullptr) trace->Flush();
      if (rendered != nullptr) rendered->Finish();
    }
    std::string bytes(static_cast<std::size_t>(std::ftell(out.get())), '\0');
    std::rewind(out.get());
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), out.get()));
    return bytes;
  }

  bool SpoolFolderEmpty() const { return std::filesystem::is_empty(spool_); }

  void Open(test::Backend backend) {
    spool_ = dir_.File("spool");
    std::filesystem::create_directory(spool_);
    const std::string url = test::CreateFixture(
        backend, dir_, "faults",
        test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql")));
    library_ = std::make_unique<ReportLibrary>(
        test::BuildPath(os::SharedLibraryFileName("kTribORDemonstracaoLucroPresumidoUnidImob")));
    connection_ = OpenConnection(url);
    names_ = ReadNames(*connection_);
    definition_ = render::LoadDefinition(
        test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
    SetCurrentConnection(connection_.get());
  }

  test::TempDir dir_;
  std::string spool_;
  std::unique_ptr<ReportLibrary> library_;
  std::unique_ptr<HostConnection> connection_;
  NameTable names_;
  render::Definition definition_;
};

TEST_P(FaultInjectionTest, EveryCallOfEverySiteFailsCleanly) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  // The spool goes to TMPDIR when it is set: point it at the folder that must stay empty. The
  // PDF's creation date is fixed so that two clean prints are the same bytes.
  const test::EnvironmentScope tmpdir("TMPDIR", dir_.File("spool").c_str());
  const test::EnvironmentScope epoch("SOURCE_DATE_EPOCH", "1711929600");
  Open(GetParam());

  int sites_reached = 0;
  int injected = 0;
  std::vector<bool> site_seen(static_cast<std::size_t>(Site::kCount), false);
  for (const OutputCase& output : kOutputs) {
    SCOPED_TRACE(output.name);
    const std::string clean = Print(output.output);
    ASSERT_FALSE(clean.empty());
    fault::StartCounting();
    ASSERT_EQ(Print(output.output), clean);
    std::vector<int> calls;
    std::string shown;
    for (const SiteCase& s : kSites) {
      calls.push_back(fault::Calls(s.site));
      shown += std::string(shown.empty() ? "" : ", ") + fault::SiteName(s.site) + " " +
               std::to_string(calls.back());
    }
    fault::DisarmAll();
    std::printf("calls of a clean %s print: %s\n", output.name, shown.c_str());

    const std::size_t objects = LiveObjectCount();
    const std::size_t files = test::OpenFileCount();
    for (std::size_t i = 0; i < std::size(kSites); ++i) {
      const SiteCase& s = kSites[i];
      if (calls[i] > 0) {
        ++sites_reached;
        site_seen[static_cast<std::size_t>(s.site)] = true;
      }
      for (const int n : CallsToFail(calls[i])) {
        SCOPED_TRACE(std::string(fault::SiteName(s.site)) + " #" + std::to_string(n) + " of " +
                     std::to_string(calls[i]));
        ++injected;
        fault::Arm(s.site, n);
        std::string message;
        try {
          Print(output.output);
        } catch (const Exception& e) {
          message = e.what();
        }
        fault::DisarmAll();
        // A fault that does not stop the print would give a wrong statement with exit 0.
        ASSERT_FALSE(message.empty()) << "the print succeeded despite the fault";
        EXPECT_TRUE(OneLine(message)) << message;
        EXPECT_NE(message.find(s.message), std::string::npos) << message;
        ASSERT_EQ(LiveObjectCount(), objects);
        ASSERT_EQ(test::OpenFileCount(), files);
        ASSERT_TRUE(SpoolFolderEmpty());
        ASSERT_EQ(Print(output.output), clean);
      }
    }
  }
  // Every site is reached by some output: a site no clean print calls proves nothing.
  for (const SiteCase& s : kSites) {
    EXPECT_TRUE(site_seen[static_cast<std::size_t>(s.site)]) << fault::SiteName(s.site);
  }
  std::printf("fault injection (%s): %zu sites, %d site and output pairs, %d injected faults\n",
              test::BackendName(GetParam()), std::size(kSites), sites_reached, injected);
  RecordProperty("sites", static_cast<int>(std::size(kSites)));
  RecordProperty("injected_faults", injected);
}

INSTANTIATE_TEST_SUITE_P(Backends, FaultInjectionTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

}  // namespace
}  // namespace krw
