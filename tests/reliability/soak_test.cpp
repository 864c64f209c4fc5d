// A thousand prints in one process, as a host that keeps the statement library loaded prints:
// the library loaded once, one connection, a rendered statement and a trace in turn. Every print
// gives the same output as the first, and leaves no live object and no open file behind. The
// memory in use is measured and shown (it is not asserted: the sanitizer build keeps freed memory
// in quarantine).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/render_sink.h"
#include "krw/host/report_library.h"
#include "krw/report.h"
#include "support/fixture_db.h"
#include "support/process_usage.h"
#include "support/recording_sink.h"

namespace krw {
namespace {

using test::OpenFileCount;
using test::ResidentKb;

constexpr int kPrints = 1000;

TEST(SoakTest, AThousandPrintsWithTheLibraryLoadedLeaveNothingBehind) {
  test::TempDir dir;
  const std::string db = dir.File("soak.db");
  test::CreateSqliteDatabase(
      db, test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql")));
  const ReportLibrary library(
      test::BuildPath(os::SharedLibraryFileName("kTribORDemonstracaoLucroPresumidoUnidImob")));
  const std::unique_ptr<HostConnection> connection = OpenSqlite(db);
  const NameTable names = ReadNames(*connection);
  const render::Definition definition = render::LoadDefinition(
      test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  SetCurrentConnection(connection.get());

  // One print; `rendered` gets the text statement, the return value is the trace.
  auto print = [&](bool render_it, std::string& rendered) {
    std::vector<std::string> trace;
    std::unique_ptr<ReportSink> sink;
    test::RecordingSink* recording = nullptr;
    render::RenderSink* render_sink = nullptr;
    std::FILE* out = nullptr;
    if (render_it) {
      // The user's temporary folder (std::tmpfile writes in the drive's root on Windows).
      out = os::OpenTemporaryFile(std::string());
      render::RenderOptions options;
      options.issued = EncodeDate(2024, 4, 1);
      options.names = &names;
      auto owned = std::make_unique<render::RenderSink>(definition, out, options);
      render_sink = owned.get();
      sink = std::move(owned);
    } else {
      auto owned = std::make_unique<test::RecordingSink>();
      recording = owned.get();
      sink = std::move(owned);
    }
    {
      auto report = std::make_unique<TkrwReport>(sink.get());
      report->SetUserParam("pDataInicial", "01/01/2024");
      report->SetUserParam("pDataFinal", "31/03/2024");
      report->SetUserParam("pListarInfo", "0;1;2");
      library.Imprimir(report.get());
    }
    if (render_sink != nullptr) {
      render_sink->Finish();
      sink.reset();
      rendered.assign(static_cast<std::size_t>(std::ftell(out)), '\0');
      std::rewind(out);
      rendered.resize(std::fread(rendered.data(), 1, rendered.size(), out));
      std::fclose(out);
    } else {
      trace = recording->Lines();
    }
    return trace;
  };

  std::string first_text;
  const std::vector<std::string> first_trace = print(false, first_text);
  print(true, first_text);
  ASSERT_FALSE(first_trace.empty());
  ASSERT_FALSE(first_text.empty());
  const std::size_t objects = LiveObjectCount();
  const std::size_t files = OpenFileCount();

  long resident_at_100 = 0;
  for (int i = 2; i < kPrints; ++i) {
    std::string text;
    const bool render_it = i % 2 == 1;
    const std::vector<std::string> trace = print(render_it, text);
    if (render_it) {
      ASSERT_EQ(text, first_text) << "print " << i;
    } else {
      ASSERT_EQ(trace, first_trace) << "print " << i;
    }
    ASSERT_EQ(LiveObjectCount(), objects) << "print " << i;
    ASSERT_EQ(OpenFileCount(), files) << "print " << i;
    if (i == 100) resident_at_100 = ResidentKb();
  }
  SetCurrentConnection(nullptr);
  const long resident_at_end = ResidentKb();
  std::printf("soak: %d prints; resident memory %ld kB after 100, %ld kB after %d (%+ld kB)\n",
              kPrints, resident_at_100, resident_at_end, kPrints,
              resident_at_end - resident_at_100);
  RecordProperty("resident_kb_after_100", std::to_string(resident_at_100));
  RecordProperty("resident_kb_at_end", std::to_string(resident_at_end));
}

}  // namespace
}  // namespace krw
