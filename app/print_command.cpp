// krw print: one print of the statement library on a host report, from a database, to a trace
// or a rendered statement.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/parameters.h"
#include "krw/host/pdf_signature.h"
#include "krw/host/render_sink.h"
#include "krw/host/report_library.h"
#include "krw/host/table_sink.h"
#include "krw/host/trace_sink.h"
#include "krw/platform.h"
#include "krw/report.h"
#include "krw/util.h"
#include "output.h"
#include "parameter_help.h"
#include "printer.h"
#include "progress.h"

namespace krw::app {
namespace {

class PrintCommand : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Imprime o demonstrativo de receitas e custos de unidades imobiliárias a partir "
        "do banco de dados.");
    app.add_option("--db", db_, "sqlite:ARQUIVO, um caminho de arquivo ou postgresql://...")
        ->type_name("URL")
        ->required();
    app.add_option("--param", params_, "um parâmetro do relatório (pode repetir; abaixo)")
        ->type_name("NOME=VALOR")
        ->allow_extra_args(false);
    app.add_option("--format", format_,
                   "trace, text, pdf, html, xlsx ou csv (padrão: pela extensão de --output, senão text)")
        ->type_name("FORMATO");
    app.add_option("--output", output_, "o arquivo a gravar; - ou ausente: a saída padrão")
        ->type_name("ARQUIVO");
    app.add_option("--split", split_, "empresa: um arquivo completo por empresa, em --output-dir")
        ->type_name("empresa");
    app.add_option("--output-dir", output_dir_,
                   "a pasta dos arquivos de --split (PASTA/<código>-<nome>.<extensão>)")
        ->type_name("PASTA");
    app.add_option("--jobs", jobs_text_,
                   "com --split: quantas empresas imprimir ao mesmo tempo, de 1 a 64 (padrão: os "
                   "núcleos do computador; 1: uma de cada vez)")
        ->type_name("N");
    app.add_option("--locale", locale_, "pt_BR (o padrão, qualquer que seja o ambiente) ou en_US")
        ->type_name("NOME");
    app.add_option("--definition", definition_,
                   "a definição do relatório (TOML; padrão: a que acompanha o programa)")
        ->type_name("ARQUIVO");
    app.add_flag("--pdfa", pdfa_,
                 "com o formato pdf: PDF/A-2b, para arquivamento (metadados XMP, perfil sRGB, "
                 "todas as letras de fontes embutidas)");
    app.add_option("--sign", sign_,
                   "com o formato pdf: assina o PDF com o certificado A1 (PKCS#12) do arquivo; a "
                   "senha vem de KRW_CERT_PASSWORD, de --password-file ou é pedida no terminal")
        ->type_name("CERTIFICADO.p12");
    app.add_option("--password-file", password_file_,
                   "com --sign: o arquivo cuja primeira linha é a senha do certificado")
        ->type_name("ARQUIVO");
    app.add_option("--library", library_,
                   "a biblioteca do relatório (padrão: a que acompanha o programa)")
        ->type_name("ARQUIVO");
  }

  std::string MoreHelp(const std::vector<std::string>& args) const override {
    return ParametersHelp(DefinitionNamedIn(args)) +
           "\nexemplo:\n"
           "  krw print --db sqlite:out/demo.db --param pDataInicial=01/01/2024 \\\n"
           "      --param pDataFinal=31/12/2024 --output demonstrativo.pdf\n";
  }

  int Run() override {
    const std::vector<GivenParameter> given = GivenParameters();
    const FormatSettings& locale = ChosenLocale();
    if (output_ == "-") output_.clear();
    CheckSplit();
    const FormatRow& format = ChosenFormat();
    if (pdfa_ && format.format != Format::kPdf) {
      throw UsageError("--pdfa vai com o formato pdf");
    }
    if (!sign_.empty() && format.format != Format::kPdf) {
      throw UsageError("--sign vai com o formato pdf");
    }
    if (!password_file_.empty() && sign_.empty()) {
      throw UsageError("--password-file vai com --sign");
    }
    if (format.binary && output_.empty() && output_dir_.empty() && os::StdoutIsTerminal()) {
      throw UsageError(std::string("a saída ") + format.name +
                       " é binária e não vai para o terminal: use --output ARQUIVO" +
                       format.extensions[0] + " ou redirecione a saída");
    }
    SetCurrentFormatSettings(locale);

    // The definition declares the parameters: it is read, and what the person typed checked,
    // before the database is touched.
    const render::Definition definition =
        render::LoadDefinition(definition_.empty() ? render::DefaultDefinitionPath() : definition_);
    const std::vector<GivenParameter> taken = TakeParameters(definition.parameters, given, locale);
    const TDateTime issued = IssueDate();
    std::unique_ptr<render::PdfSigner> signer;
    if (!sign_.empty()) signer = LoadSigner();

    const std::unique_ptr<HostConnection> connection = OpenConnection(db_);
    const CurrentConnectionScope connection_scope(connection.get());
    const std::string library_path = library_.empty() ? ReportLibrary::DefaultPath() : library_;
    const ReportLibrary library(library_path);
    const std::vector<PrintOutput::Input> inputs = {{"o banco de dados", SqlitePathOf(db_)},
                                                    {"a definição", definition.path},
                                                    {"a biblioteca", library_path},
                                                    {"o programa", os::ExecutablePath()}};
    const NameTable names = format.format == Format::kTrace ? NameTable() : ReadNames(*connection);
    Printer printer{library, definition, format.format, names, issued, pdfa_, signer.get(), {}};
    if (signer) printer.signed_by = SignedBy(signer->Identity(), issued);

    if (!split_.empty()) {
      return PrintEachCompany(printer, *connection, locale, taken, format, inputs);
    }

    // Text is written once the page count is known, at the end of the print: it may go
    // straight to stdout, where a failed print has written nothing yet. A trace is written as
    // the print runs, and binary documents are whole or nothing: those go through a file.
    PrintOutput output(output_, inputs, format.format == Format::kText);
    ProgressDisplay progress;
    const int sections =
        printer.Print(taken, output.Stream(), output_,
                      progress.Enabled() ? &ProgressDisplay::OnPages : nullptr, &progress);
    output.Commit();
    // A trace is the record of the calls, which says it by itself.
    if (sections == 0 && format.format != Format::kTrace) WarnNothingPrinted(taken);
    return kExitOk;
  }

 private:
  // The certificate of --sign, read with its password: --password-file's first line, else
  // KRW_CERT_PASSWORD, else typed on the terminal with the echo off. The password is wiped once
  // the certificate is read; it is never an option's value.
  std::unique_ptr<render::PdfSigner> LoadSigner() const {
    if (!render::SigningAvailable()) {
      throw Exception("a assinatura digital não está disponível nesta compilação do krw");
    }
    std::string password;
    struct Wipe {
      std::string& secret;
      ~Wipe() { render::WipeSecret(secret); }
    } wipe{password};
    password.reserve(512);
    if (!password_file_.empty()) {
      std::FILE* file = os::OpenFile(password_file_, "rb");
      if (file == nullptr) {
        throw Exception("não foi possível ler o arquivo de senha '" + password_file_ + "'");
      }
      for (int c; (c = std::fgetc(file)) != EOF && c != '\n' && password.size() < 511;) {
        password.push_back(static_cast<char>(c));
      }
      std::fclose(file);
      if (!password.empty() && password.back() == '\r') password.pop_back();
    } else if (const char* given = std::getenv("KRW_CERT_PASSWORD"); given != nullptr) {
      password.assign(given);
    } else if (!os::ReadSecretLine("senha do certificado '" + sign_ + "': ", password)) {
      throw Exception(
          "a senha do certificado não foi dada: use KRW_CERT_PASSWORD, --password-file ou um "
          "terminal");
    }
    return render::LoadPdfSigner(sign_, password, static_cast<long long>(std::time(nullptr)));
  }

  // "Assinado digitalmente por NAME, CPF 000.000.000-00, em dd/mm/aaaa hh:nn".
  static std::string SignedBy(const render::SignerIdentity& identity, TDateTime issued) {
    std::string text = "Assinado digitalmente por " + identity.name;
    if (!identity.cpf.empty()) text += ", CPF " + render::FormatCpfCnpj(identity.cpf);
    return text + ", em " + FormatDateTime("dd/mm/yyyy hh:nn", issued);
  }

  // The one line that says a selection printed nothing, naming the companies asked for.
  static void WarnNothingPrinted(const std::vector<GivenParameter>& taken) {
    std::string companies;
    bool other_filters = false;
    for (const GivenParameter& parameter : taken) {
      const std::string value = Trim(parameter.value);
      if (parameter.name == "pCodigoEmpresa") {
        companies = value;
      } else if ((parameter.name == "pCodigoEstab" || parameter.name == "pIndOper" ||
                  parameter.name == "pIndUnidImob" || parameter.name == "pNumCadImob") &&
                 !value.empty()) {
        other_filters = true;
      }
    }
    std::string message = "aviso: nada a imprimir: nenhuma unidade";
    if (!companies.empty()) {
      const bool several = companies.find_first_of(";-") != std::string::npos;
      message += (several ? " das empresas " : " da empresa ") + companies;
    }
    message += other_filters || companies.empty() ? " no período e nos filtros informados"
                                                  : " no período";
    WriteStderrLine("krw: " + OneLine(message));
  }

  void CheckSplit() {
    if (!jobs_text_.empty() && split_.empty()) throw UsageError("--jobs vai com --split empresa");
    if (!jobs_text_.empty()) {
      const bool digits =
          jobs_text_.size() <= 2 && jobs_text_.find_first_not_of("0123456789") == std::string::npos;
      jobs_ = digits ? std::stoi(jobs_text_) : 0;
      if (jobs_ < 1 || jobs_ > kMaxJobs) {
        throw UsageError("--jobs espera um número de 1 a " + std::to_string(kMaxJobs) + ", não '" +
                         jobs_text_ + "'");
      }
    }
    if (split_.empty() && output_dir_.empty()) return;
    if (split_ != "empresa") {
      throw UsageError(split_.empty() ? std::string("--output-dir vai com --split empresa")
                                      : "--split aceita só 'empresa', não '" + split_ + "'");
    }
    if (output_dir_.empty()) throw UsageError("--split empresa precisa de --output-dir PASTA");
    if (!output_.empty())
      throw UsageError("--split empresa grava em --output-dir, não em --output");
  }

  // One company's print of --split: its file, what became of it.
  struct CompanyPrint {
    int64_t company = 0;
    std::string path;
    bool written = false;  // false: nothing to print, or not run after a failure
    std::vector<std::string> warnings;
    std::exception_ptr error;
  };

  // One complete file per company the selection holds, DIR/<code>-<name>.<ext>, each with its
  // own page numbering; a company the filters leave without anything to print gets no file.
  // The companies print on up to --jobs threads at once, each thread on its own connection (the
  // first on `connection`), and each file is the one a print of its company alone writes. Each
  // file is written beside its place and put there only once it is whole: after a failure no new
  // print starts, the prints already running finish, and the error of the first company (in code
  // order) that failed is the message.
  int PrintEachCompany(const Printer& printer, HostConnection& connection,
                       const FormatSettings& locale, const std::vector<GivenParameter>& taken,
                       const FormatRow& format, const std::vector<PrintOutput::Input>& inputs) {
    // The folder is made when it is not there yet (with the folders above it).
    std::error_code error;
    const std::filesystem::path folder = os::PathFromUtf8(output_dir_);
    if (!std::filesystem::is_directory(folder, error)) {
      std::filesystem::create_directories(folder, error);
      if (!std::filesystem::is_directory(folder)) {
        throw Exception("não foi possível criar a pasta de saída '" + output_dir_ + "'" +
                        (error ? ": " + error.message() : std::string()));
      }
    }
    std::string filter;
    for (const GivenParameter& parameter : taken) {
      if (parameter.name == "pCodigoEmpresa") filter = Trim(parameter.value);
    }
    std::vector<CompanyPrint> prints;
    for (const int64_t company : CompaniesOf(connection, filter)) {
      prints.push_back({company,
                        os::JoinPath(output_dir_, CompanyFileName(company, printer.names, format)),
                        false,
                        {},
                        nullptr});
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr opening_error;  // a thread that could not open its connection
    std::mutex opening_mutex;
    const auto print_company = [&](CompanyPrint& each) {
      std::vector<GivenParameter> params = taken;
      for (GivenParameter& parameter : params) {
        if (parameter.name == "pCodigoEmpresa") parameter.value = std::to_string(each.company);
      }
      PrintOutput output(each.path, inputs, false, PrintOutput::Links::kRefuse);
      if (printer.Print(params, output.Stream(), each.path, nullptr, nullptr, &each.warnings) == 0)
        return;
      output.Commit();
      each.written = true;
    };
    const auto work = [&](HostConnection* given) {
      std::unique_ptr<HostConnection> own;
      try {
        if (given == nullptr) {
          own = OpenConnection(db_);
          given = own.get();
        }
      } catch (...) {
        const std::lock_guard<std::mutex> lock(opening_mutex);
        if (!opening_error) opening_error = std::current_exception();
        failed = true;
        return;
      }
      SetCurrentFormatSettings(locale);
      std::optional<CurrentConnectionScope> connection_scope;
      if (own) connection_scope.emplace(own.get());
      while (!failed) {
        const std::size_t index = next++;
        if (index >= prints.size()) break;
        try {
          print_company(prints[index]);
        } catch (...) {
          prints[index].error = std::current_exception();
          failed = true;
        }
      }
    };

    const std::size_t jobs = std::min(prints.size(), JobCount());
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < jobs; ++i) {
      try {
        threads.emplace_back(work, nullptr);
      } catch (const std::system_error&) {
        break;  // the threads that started share the companies
      }
    }
    work(&connection);
    for (std::thread& thread : threads) thread.join();

    std::string summary;
    for (const CompanyPrint& each : prints) {
      for (const std::string& warning : each.warnings) {
        WriteStderrLine("krw: " + OneLine(warning));
      }
      if (each.error) std::rethrow_exception(each.error);
      if (each.written) summary += each.path + "\n";
    }
    if (opening_error) std::rethrow_exception(opening_error);
    WriteStdout(summary);
    if (summary.empty()) WarnNothingPrinted(taken);
    return kExitOk;
  }

  // --jobs, or the machine's cores; at most kMaxJobs.
  std::size_t JobCount() const {
    if (jobs_ > 0) return static_cast<std::size_t>(jobs_);
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, kMaxJobs);
  }

  std::vector<GivenParameter> GivenParameters() const {
    std::vector<GivenParameter> given;
    for (const std::string& param : params_) {
      const std::size_t equals = param.find('=');
      if (equals == std::string::npos || equals == 0) {
        throw UsageError("--param espera NOME=VALOR, não '" + param + "'");
      }
      given.push_back({param.substr(0, equals), param.substr(equals + 1)});
    }
    return given;
  }

  const FormatSettings& ChosenLocale() const {
    if (locale_.empty()) return PtBrSettings();
    const FormatSettings* settings = FindFormatSettings(locale_);
    if (settings == nullptr) {
      throw UsageError("locale não suportado '" + locale_ + "' (pt_BR ou en_US)");
    }
    return *settings;
  }

  const FormatRow& ChosenFormat() const {
    if (!format_.empty()) {
      const FormatRow* row = FormatNamed(format_);
      if (row == nullptr) {
        throw UsageError("formato desconhecido '" + format_ + "' (" + FormatNames() + ")");
      }
      // A file named for one format and written in another would not open as what it says.
      const FormatRow* by_extension = output_.empty() ? nullptr : FormatOfPath(output_);
      if (by_extension != nullptr && by_extension != row) {
        throw UsageError("--format " + format_ + " não combina com a extensão de --output '" +
                         output_ + "' (" + by_extension->name + ")");
      }
      return *row;
    }
    const FormatRow* by_extension = output_.empty() ? nullptr : FormatOfPath(output_);
    return by_extension != nullptr ? *by_extension : *FormatNamed("text");
  }

  std::string db_;
  std::string library_;
  std::string definition_;
  std::string locale_;
  std::vector<std::string> params_;
  std::string format_;
  std::string output_;
  std::string split_;
  std::string output_dir_;
  std::string jobs_text_;
  int jobs_ = 0;  // 0: the machine's cores
  bool pdfa_ = false;
  std::string sign_;
  std::string password_file_;
  // The program removes at most this many unfinished files when interrupted.
  static constexpr int kMaxJobs = 64;
};

}  // namespace

std::unique_ptr<Command> MakePrintCommand() {
  return std::make_unique<PrintCommand>();
}

}  // namespace krw::app
