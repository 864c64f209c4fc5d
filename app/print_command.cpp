// krw print: the command line's options made into a print request (krw/host/print.h).

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/parameters.h"
#include "krw/host/pdf_signature.h"
#include "krw/host/print.h"
#include "krw/host/render_sink.h"
#include "krw/host/report_library.h"
#include "krw/platform.h"
#include "krw/util.h"
#include "output.h"
#include "parameter_help.h"
#include "printer.h"
#include "progress.h"

namespace krw::app {
namespace {

// A file of the print as the program writes it (PrintOutput): beside its place, put there once
// whole; or stdout.
class ProgramOutput final : public print::OutputFile {
 public:
  ProgramOutput(const std::string& path, const std::vector<PrintOutput::Input>& inputs,
                bool stream_stdout, PrintOutput::Links links)
      : output_(path, inputs, stream_stdout, links) {}
  std::FILE* Stream() override { return output_.Stream(); }
  void Commit() override { output_.Commit(); }

 private:
  PrintOutput output_;
};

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
    print::PrintRequest request;
    request.definition = &definition;
    request.params = TakeParameters(definition.parameters, given, locale);
    request.format = format.format;
    request.locale = &locale;
    request.issued = print::IssueDate();
    std::unique_ptr<render::PdfSigner> signer;
    if (!sign_.empty()) signer = LoadSigner();
    request.signer = signer.get();
    request.pdfa = pdfa_;
    request.db = db_;
    request.library_path = library_.empty() ? ReportLibrary::DefaultPath() : library_;
    request.output = output_;
    request.split_folder = output_dir_;
    request.jobs = jobs_;
    request.warn = [](const std::string& warning) {
      WriteStderrLine("krw: " + OneLine(warning));
    };

    // Text is written once the page count is known, at the end of the print: it may go
    // straight to stdout, where a failed print has written nothing yet. A trace is written as
    // the print runs, and binary documents are whole or nothing: those go through a file. A
    // file of a split, named from the database, never replaces anything through a link.
    const std::vector<PrintOutput::Input> inputs = {{"o banco de dados", SqlitePathOf(db_)},
                                                    {"a definição", definition.path},
                                                    {"a biblioteca", request.library_path},
                                                    {"o programa", os::ExecutablePath()}};
    const bool text = format.format == Format::kText;
    request.open_output = [&inputs, text](const std::string& path, bool company_file) {
      return std::make_unique<ProgramOutput>(
          path, inputs, text && !company_file,
          company_file ? PrintOutput::Links::kRefuse : PrintOutput::Links::kFollow);
    };

    if (!output_dir_.empty()) {
      const print::PrintResult result = print::Print(request);
      std::string listing;
      for (const std::string& file : result.files) listing += file + "\n";
      WriteStdout(listing);
      if (result.files.empty()) WarnNothingPrinted(request.params);
      return kExitOk;
    }
    ProgressDisplay progress;
    if (progress.Enabled()) {
      request.pages = &ProgressDisplay::OnPages;
      request.pages_context = &progress;
    }
    const print::PrintResult result = print::Print(request);
    // A trace is the record of the calls, which says it by itself.
    if (result.sections == 0 && format.format != Format::kTrace) {
      WarnNothingPrinted(request.params);
    }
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
    // A certificate that is not there is said before anyone types its password.
    render::CheckCertificateFile(sign_);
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
      // A folder opens on POSIX and fails on its first read: it is no password.
      const bool failed = std::ferror(file) != 0;
      std::fclose(file);
      if (failed) {
        throw Exception("não foi possível ler o arquivo de senha '" + password_file_ + "'");
      }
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

  // The one line that says a selection printed nothing, naming the companies asked for.
  static void WarnNothingPrinted(const std::vector<GivenParameter>& taken) {
    WriteStderrLine("krw: " + OneLine(print::NothingToPrint(taken)));
  }

  void CheckSplit() {
    if (!jobs_text_.empty() && split_.empty()) throw UsageError("--jobs vai com --split empresa");
    if (!jobs_text_.empty()) {
      const bool digits =
          jobs_text_.size() <= 2 && jobs_text_.find_first_not_of("0123456789") == std::string::npos;
      jobs_ = digits ? std::stoi(jobs_text_) : 0;
      if (jobs_ < 1 || jobs_ > print::kMaxSplitJobs) {
        throw UsageError("--jobs espera um número de 1 a " + std::to_string(print::kMaxSplitJobs) +
                         ", não '" + jobs_text_ + "'");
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
};

}  // namespace

std::unique_ptr<Command> MakePrintCommand() {
  return std::make_unique<PrintCommand>();
}

}  // namespace krw::app
