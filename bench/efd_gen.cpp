// krw_efd_gen: writes a folder of realistic monthly EFD-Contribuições returns, one file per
// company and month, for the demo, the import tests and the import benchmark.
//
//   krw_efd_gen --dir DIR [--companies N] [--establishments N] [--developments N] [--units N]
//               [--year YYYY] [--months N] [--seed S]
//
// --establishments is per company, --developments per establishment, --units per development.
// Prints a line per file: path, CNPJ, month, F200/F205/F210 counts and the sums of VL_TOT_REC,
// VL_PIS and VL_COFINS as the file writes them.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "support/efd_writer.h"

int main(int argc, char** argv) {
  CLI::App app{"Gera arquivos da EFD-Contribuições realistas (um por empresa e mês)"};
  std::string dir;
  krw::efd::GeneratorOptions options;
  app.add_option("--dir", dir, "pasta onde gravar os arquivos")->required();
  app.add_option("--companies", options.companies, "empresas")->check(CLI::PositiveNumber);
  app.add_option("--establishments", options.establishments, "estabelecimentos por empresa")
      ->check(CLI::PositiveNumber);
  app.add_option("--developments", options.developments, "empreendimentos por estabelecimento")
      ->check(CLI::PositiveNumber);
  app.add_option("--units", options.units, "unidades por empreendimento")
      ->check(CLI::PositiveNumber);
  app.add_option("--year", options.year, "ano do primeiro mês")->check(CLI::Range(1900, 9999));
  app.add_option("--months", options.months, "meses a partir de janeiro")
      ->check(CLI::PositiveNumber);
  app.add_option("--seed", options.seed, "semente (os mesmos parâmetros dão os mesmos bytes)");
  CLI11_PARSE(app, argc, argv);
  try {
    for (const krw::efd::GeneratedFile& file : krw::efd::GenerateReturns(options, dir)) {
      std::printf(
          "%s %s %04d-%02d F200=%lld F205=%lld F210=%lld VL_TOT_REC=%s VL_PIS=%s "
          "VL_COFINS=%s\n",
          file.path.c_str(), file.cnpj.c_str(), file.year, file.month,
          static_cast<long long>(file.f200), static_cast<long long>(file.f205),
          static_cast<long long>(file.f210), krw::efd::Amount(file.vl_tot_rec).c_str(),
          krw::efd::Amount(file.vl_pis).c_str(), krw::efd::Amount(file.vl_cofins).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "krw_efd_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
