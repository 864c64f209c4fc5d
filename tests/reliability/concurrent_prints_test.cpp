// Prints on several threads at once in one process, as `krw print --split empresa` runs them:
// each thread with its own connection, locale and progress display. Every print gives what the
// same print gives alone; a host state shared between the threads would show as another
// company's rows, the other locale's numbers, another print's progress, or a crash under the
// sanitizers.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/render_sink.h"
#include "krw/host/report_library.h"
#include "krw/report.h"
#include "support/fixture_db.h"
#include "support/recording_sink.h"

namespace krw {
namespace {

using test::Backend;

constexpr int kRounds = 6;

struct Case {
  const char* company;
  const FormatSettings& (*locale)();
  bool render;  // the text statement; otherwise the trace
};

const Case kCases[] = {
    {"1", &PtBrSettings, true},
    {"2", &EnUsSettings, true},
    {"2", &PtBrSettings, false},
    {"1", &EnUsSettings, false},
};

// What one print gave: its output, and the dataset totals its progress display was told of.
struct Printed {
  std::string output;
  std::vector<std::size_t> progress_totals;
  bool operator==(const Printed&) const = default;
};

void RecordProgress(void* context, std::size_t done, std::size_t total) {
  if (done == total) static_cast<std::vector<std::size_t>*>(context)->push_back(total);
}

class ConcurrentPrintsTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    KRW_SKIP_UNLESS_AVAILABLE(GetParam());
    url_ = test::CreateFixture(GetParam(), dir_, "concurrent_prints",
                               test::ReadFile(test::SourcePath("db/demo_data.sql")));
  }

  // One print of `c` on the calling thread, on `connection`, with the case's locale in force.
  Printed Print(const Case& c, HostConnection& connection, const NameTable& names) const {
    SetCurrentFormatSettings(c.locale());
    SetCurrentConnection(&connection);
    Printed printed;
    SetProgressCallback(&RecordProgress, &printed.progress_totals);
    std::unique_ptr<test::RecordingSink> trace;
    std::unique_ptr<render::RenderSink> rendered;
    std::FILE* out = os::OpenTemporaryFile(std::string());
    if (c.render) {
      render::RenderOptions options;
      options.issued = EncodeDate(2024, 4, 1);
      options.names = &names;
      rendered = std::make_unique<render::RenderSink>(definition_, out, options);
    } else {
      trace = std::make_unique<test::RecordingSink>();
    }
    {
      auto report = std::make_unique<TkrwReport>(c.render ? static_cast<ReportSink*>(rendered.get())
                                                          : trace.get());
      const bool day_first = c.locale().date_order == FormatSettings::DateOrder::kDayMonthYear;
      report->SetUserParam("pDataInicial", day_first ? "01/01/2024" : "1/1/2024");
      report->SetUserParam("pDataFinal", day_first ? "31/12/2024" : "12/31/2024");
      report->SetUserParam("pCodigoEmpresa", c.company);
      report->SetUserParam("pListarInfo", "0;1;2");
      library_.Imprimir(report.get());
    }
    if (rendered) {
      rendered->Finish();
      rendered.reset();
      printed.output.assign(static_cast<std::size_t>(std::ftell(out)), '\0');
      std::rewind(out);
      printed.output.resize(std::fread(printed.output.data(), 1, printed.output.size(), out));
    } else {
      for (const std::string& line : trace->Lines()) printed.output += line + "\n";
    }
    std::fclose(out);
    SetProgressCallback(nullptr, nullptr);
    SetCurrentConnection(nullptr);
    SetCurrentFormatSettings(PtBrSettings());
    return printed;
  }

  test::TempDir dir_;
  std::string url_;
  const ReportLibrary library_{
      test::BuildPath(os::SharedLibraryFileName("kTribORDemonstracaoLucroPresumidoUnidImob"))};
  const render::Definition definition_ = render::LoadDefinition(
      test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
};

TEST_P(ConcurrentPrintsTest, EachThreadPrintsWhatItsPrintAloneGives) {
  std::vector<Printed> alone;
  NameTable names;
  {
    const std::unique_ptr<HostConnection> connection = OpenConnection(url_);
    names = ReadNames(*connection);
    for (const Case& c : kCases) alone.push_back(Print(c, *connection, names));
  }
  ASSERT_NE(alone[0].output, alone[1].output);
  for (const Printed& each : alone) ASSERT_FALSE(each.progress_totals.empty());
  const std::size_t objects = LiveObjectCount();

  // Each thread runs its case kRounds times, all threads at once; the main thread keeps its own
  // locale and connection meanwhile.
  SetCurrentFormatSettings(EnUsSettings());
  std::vector<std::vector<Printed>> results(std::size(kCases));
  std::vector<std::string> errors(std::size(kCases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    threads.emplace_back([&, i] {
      try {
        const std::unique_ptr<HostConnection> connection = OpenConnection(url_);
        for (int round = 0; round < kRounds; ++round) {
          results[i].push_back(Print(kCases[i], *connection, names));
        }
      } catch (const std::exception& error) {
        errors[i] = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CurrentFormatSettings().decimal_separator, '.');
  EXPECT_EQ(CurrentConnection(), nullptr);
  SetCurrentFormatSettings(PtBrSettings());

  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(std::string("empresa ") + kCases[i].company + ", " + kCases[i].locale().name +
                 (kCases[i].render ? ", texto" : ", trace"));
    EXPECT_EQ(errors[i], "");
    ASSERT_EQ(results[i].size(), static_cast<std::size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(results[i][round].output, alone[i].output) << "round " << round;
      EXPECT_EQ(results[i][round].progress_totals, alone[i].progress_totals) << "round " << round;
    }
  }
  EXPECT_EQ(LiveObjectCount(), objects);
}

INSTANTIATE_TEST_SUITE_P(Backends, ConcurrentPrintsTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

}  // namespace
}  // namespace krw
