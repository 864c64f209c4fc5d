// Google Benchmark runs of the pieces a print repeats for every detail row: amount formatting,
// the range lookup on a client dataset, and the trace writer.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/dataset_loader.h"
#include "krw/host/trace_sink.h"
#include "krw/platform.h"

namespace {

// Amounts as the statement prints them: cents, from a few reais to millions, some negative.
std::vector<double> SampleAmounts() {
  std::vector<double> values;
  uint64_t state = 12345;
  for (int i = 0; i < 1024; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const auto cents = static_cast<long long>((state >> 33) % 500000000ull);
    values.push_back((i % 16 == 0 ? -1.0 : 1.0) * static_cast<double>(cents) / 100.0);
  }
  return values;
}

void BM_AppendAmount(benchmark::State& state) {
  const std::vector<double> values = SampleAmounts();
  const krw::FormatSettings& settings = krw::PtBrSettings();
  std::string out;
  out.reserve(64);
  std::size_t i = 0;
  for (auto _ : state) {
    out.clear();
    krw::AppendAmount(out, values[i++ & 1023], settings);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendAmount);

void BM_FormatFloatAmount(benchmark::State& state) {
  const std::vector<double> values = SampleAmounts();
  const krw::FormatSettings& settings = krw::PtBrSettings();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = krw::FormatFloat("#,##0.00", values[i++ & 1023], settings);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFloatAmount);

// A cost dataset as a print holds it: 12 companies and establishments, `units` units, 12 months
// each, two rows per unit and month, indexed on the four keys.
std::unique_ptr<krw::TkClientDataSet> CostDataSet(int units) {
  auto dataset = std::make_unique<krw::TkClientDataSet>();
  krw::DataSetLoader load(*dataset);
  const int company = load.AddField("CODIGOEMPRESA", krw::TFieldType::ftInteger);
  const int estab = load.AddField("CODIGOESTAB", krw::TFieldType::ftInteger);
  const int unit = load.AddField("NUMCADIMOB", krw::TFieldType::ftInteger);
  const int month = load.AddField("COMPRECEB", krw::TFieldType::ftDate);
  const int value = load.AddField("VLCUSORCAJU", krw::TFieldType::ftFloat);
  load.Reserve(static_cast<std::size_t>(units) * 24);
  for (int u = 0; u < units; ++u) {
    const int pair = u * 12 / units;
    for (int m = 1; m <= 12; ++m) {
      for (int sequence = 0; sequence < 2; ++sequence) {
        load.AppendInteger(company, pair / 4 + 1);
        load.AppendInteger(estab, pair % 4 + 1);
        load.AppendInteger(unit, u + 1);
        load.AppendReal(month, krw::EncodeDate(2024, m, 1));
        load.AppendReal(value, 100.0 + u);
      }
    }
  }
  load.Finish();
  krw::DataSetLoader::SetIndex(*dataset, {company, estab, unit, month});
  return dataset;
}

// The lookup of one unit and month, as the cost lines set it, at a pseudo-random unit.
void BM_SetRangeKeys(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  const auto dataset = CostDataSet(units);
  std::vector<krw::TDateTime> months;
  for (int m = 1; m <= 12; ++m) months.push_back(krw::EncodeDate(2024, m, 1));
  uint64_t seed = 1;
  double sum = 0;
  for (auto _ : state) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const int u = static_cast<int>((seed >> 33) % static_cast<uint64_t>(units));
    const int pair = u * 12 / units;
    const int64_t keys[] = {pair / 4 + 1, pair % 4 + 1, u + 1};
    dataset->CancelRange();
    dataset->SetRangeKeys(keys, 3, &months[(seed >> 20) % 12]);
    sum += dataset->Fields(4)->AsFloat();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetRangeKeys)->Arg(10000)->Arg(100000);

// The walk a print makes: unit after unit, month after month, in key order.
void BM_SetRangeKeysSequential(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  const auto dataset = CostDataSet(units);
  std::vector<krw::TDateTime> months;
  for (int m = 1; m <= 12; ++m) months.push_back(krw::EncodeDate(2024, m, 1));
  int step = 0;
  double sum = 0;
  for (auto _ : state) {
    const int u = (step / 12) % units;
    const int pair = u * 12 / units;
    const int64_t keys[] = {pair / 4 + 1, pair % 4 + 1, u + 1};
    dataset->CancelRange();
    dataset->SetRangeKeys(keys, 3, &months[step % 12]);
    sum += dataset->Fields(4)->AsFloat();
    ++step;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetRangeKeysSequential)->Arg(100000);

// One detail line of the trace: eight parameters and the section.
void BM_TraceSinkDetailLine(benchmark::State& state) {
  std::FILE* null = std::fopen("/dev/null", "wb");
  if (null == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  {
    krw::TraceSink sink(null);
    for (auto _ : state) {
      sink.SetValue("R12", "01/03/2024");
      sink.SetValue("R13", "Unidade Imobiliária Vendida - F200");
      sink.SetValue("R6", "12.345,67");
      sink.SetValue("R7", "12.345,67");
      sink.SetValue("R8", "01");
      sink.SetValue("R9", "80,25");
      sink.SetValue("R10", "01");
      sink.SetValue("R11", "370,37");
      sink.PrintSection(9);
    }
    sink.Flush();
  }
  std::fclose(null);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceSinkDetailLine);

}  // namespace

BENCHMARK_MAIN();
