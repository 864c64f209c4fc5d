// krw returns, units, remove and check: the returns book that `krw import` keeps, listed, its
// months removed, its returns checked.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "krw/host/returns_book.h"

namespace krw::app {
namespace {

// The options every book command takes: the database, and the text or CSV form of its output.
class BookCommand : public Command {
 protected:
  void DefineCommon(CLI::App& app) {
    app.add_option("--db", db_, "sqlite:ARQUIVO ou um caminho, ou postgresql://...")
        ->type_name("URL")
        ->required();
    app.add_option("--format", format_, "text (tabela, o padrão) ou csv (separado por ';')")
        ->type_name("text|csv");
  }
  bool Csv() const {
    if (format_ == "csv") return true;
    if (format_ == "text" || format_.empty()) return false;
    throw UsageError("--format: '" + format_ + "' não é um formato (text ou csv)");
  }
  // --company as typed: digits only (a code, never negative), so that "abc", "-1", "1x" or a
  // number past 64 bits is a usage error naming the option and the value, not a generic one.
  std::optional<int64_t> Company() const {
    if (company_option_ == nullptr || company_option_->count() == 0) return std::nullopt;
    constexpr std::size_t kMaxDigits = 18;  // below 2^63
    const std::size_t first = company_.find_first_not_of('0');
    const bool digits = !company_.empty() &&
                        company_.find_first_not_of("0123456789") == std::string::npos &&
                        (first == std::string::npos || company_.size() - first <= kMaxDigits);
    if (!digits) throw UsageError("--company: '" + company_ + "' não é um código de empresa");
    int64_t code = 0;
    for (const char c : company_) code = code * 10 + (c - '0');
    return code;
  }
  void DefineCompany(CLI::App& app, bool required) {
    company_option_ = app.add_option("--company", company_, "o código da empresa (pCodigoEmpresa)")
                          ->type_name("N");
    if (required) company_option_->required();
  }

  std::string db_;
  std::string format_;
  std::string company_;
  CLI::Option* company_option_ = nullptr;
};

class ReturnsCommand : public BookCommand {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Lista o livro de escriturações: cada arquivo importado, com empresa, mês, original ou "
        "retificadora, quando entrou, contagens, somas, avisos da conferência e situação "
        "(vigente, substituida, removida).");
    DefineCommon(app);
    DefineCompany(app, false);
  }
  int Run() override {
    const bool csv = Csv();
    WriteStdout(FormatReturns(ListReturns(db_, Company()), csv));
    return kExitOk;
  }
};

class UnitsCommand : public BookCommand {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Lista o cadastro de unidades de uma empresa: NUMCADIMOB (o pNumCadImob do "
        "demonstrativo), estabelecimento, empreendimento, descrição, contrato, adquirente, tipo "
        "e o primeiro e o último mês com receita.");
    DefineCommon(app);
    DefineCompany(app, true);
  }
  int Run() override {
    const bool csv = Csv();
    WriteStdout(FormatUnits(ListUnits(db_, *Company()), csv));
    return kExitOk;
  }
};

class RemoveCommand : public BookCommand {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Remove meses de uma empresa, numa única transação: as linhas F200, F205 e F210 do mês e "
        "os registros guardados; a escrituração fica no livro como removida. O cadastro das "
        "unidades fica (os códigos servem às próximas importações).");
    DefineCommon(app);
    DefineCompany(app, true);
    app.add_option("--month", months_, "o mês a remover, MM/AAAA (pode repetir)")
        ->type_name("MM/AAAA")
        ->required();
  }
  int Run() override {
    const bool csv = Csv();
    WriteStdout(FormatRemoved(RemoveMonths(db_, *Company(), months_), csv));
    return kExitOk;
  }

 private:
  std::vector<std::string> months_;
};

class CheckCommand : public BookCommand {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Confere as escriturações vigentes do livro: as contas de cada registro e, de um mês ao "
        "seguinte, os saldos de cada unidade. Lista os avisos; não muda nada.");
    DefineCommon(app);
    DefineCompany(app, false);
  }
  int Run() override {
    const bool csv = Csv();
    WriteStdout(FormatWarnings(CheckBook(db_, Company()), csv));
    return kExitOk;
  }
};

}  // namespace

std::unique_ptr<Command> MakeReturnsCommand() {
  return std::make_unique<ReturnsCommand>();
}
std::unique_ptr<Command> MakeUnitsCommand() {
  return std::make_unique<UnitsCommand>();
}
std::unique_ptr<Command> MakeRemoveCommand() {
  return std::make_unique<RemoveCommand>();
}
std::unique_ptr<Command> MakeCheckCommand() {
  return std::make_unique<CheckCommand>();
}

}  // namespace krw::app
