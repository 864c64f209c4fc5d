// The web screen's server: the security gate every request passes, the pages, the book's lists,
// the imports and prints run as jobs with progress and cancellation, their results.

#include "server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "../cli.h"
#include "../printer.h"
#include "krw/host/connection.h"
#include "krw/host/definition.h"
#include "krw/host/import.h"
#include "krw/host/os.h"
#include "krw/host/parameters.h"
#include "krw/host/report_library.h"
#include "krw/host/zip_writer.h"
#include "krw/platform.h"
#include "serve_pages.h"

namespace krw::serve {
namespace {

using Json = nlohmann::json;

// Pages and data: scripts and styles of this server only, nothing inline, no other site, no
// frame of this server inside another site's page.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; frame-src 'self'; form-action 'self'; base-uri 'none'; "
    "frame-ancestors 'none'";
// The preview, the statement's own HTML: its inline styles, no script at all, sandboxed, shown
// only inside this server's page.
constexpr const char* kPreviewPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; sandbox; "
    "frame-ancestors 'self'";

constexpr std::size_t kMaxJobsKept = 16;

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    text += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    text += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return text;
}

// Compares a secret in time that does not depend on where the texts differ.
bool SameSecret(const std::string& given, const std::string& secret) {
  if (given.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return difference == 0;
}

// The value of cookie `name` in a Cookie header, or empty.
std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string_view piece(header.data() + at, end - at);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    if (piece.size() > name.size() && piece.compare(0, name.size(), name) == 0 &&
        piece[name.size()] == '=') {
      return std::string(piece.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return "";
}

// What the browser says a file is called, for showing only: the part after the last separator,
// without control characters, at most 120 bytes. Never used as a path.
std::string ShownFileName(const std::string& given) {
  const std::size_t slash = given.find_last_of("/\\");
  std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  std::string clean;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
  }
  if (clean.size() > 120) clean = app::OneLine(clean.substr(0, 120));
  return clean.empty() ? "arquivo" : clean;
}

// The name an upload is written under, which the returns book records as the file's name: the
// shown name's letters, digits, '.', '-' and '_' (any other byte '_'), never starting with '.',
// at most 100 bytes. Each upload has a folder of its own, so that two alike never meet.
std::string StoredFileName(const std::string& shown) {
  std::string name;
  for (const char c : shown) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  if (name.size() > 100) name.erase(0, name.size() - 100);  // the end keeps the extension
  return name.empty() ? "arquivo" : name;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string Dump(const Json& value) {
  // A text from the database that is not UTF-8 shows with replacement characters, never fails.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void SendJson(httplib::Response& res, const Json& value, int status = 200) {
  res.status = status;
  res.set_content(Dump(value), "application/json; charset=utf-8");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, Json{{"ok", false}, {"message", MaskPasswords(message)}}, status);
}

// A file a job wrote, removed when the last holder lets it go (a download may still be reading
// it after its job is gone).
struct ResultFile {
  std::string path;
  std::string content_type;
  std::string download_name;
  bool preview = false;
  // A preview's pages: where each page's block starts, and where the body ends (the HTML output
  // writes each page as a block of its own, '<div class="page"' at the start of a line).
  std::vector<uint64_t> pages;
  uint64_t body_end = 0;
  ~ResultFile() {
    std::error_code error;
    std::filesystem::remove(os::PathFromUtf8(path), error);
  }
};

// A long piece of work on a thread of its own: an import or a print.
struct Job {
  std::string id;
  std::string kind;  // "import", "print"
  std::atomic<bool> cancel{false};
  std::thread thread;

  std::mutex mutex;               // guards what follows
  std::string state = "running";  // running, done, failed, cancelled
  std::string progress;           // "unidades 4096 de 10000"
  std::string stage;              // before the progress: "empresa 2 de 5, "
  std::size_t done = 0;
  std::size_t total = 0;
  std::string message;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::shared_ptr<ResultFile> result;

  void Progress(const std::string& what, std::size_t done_now, std::size_t total_now) {
    const std::lock_guard<std::mutex> lock(mutex);
    progress = stage + what;
    done = done_now;
    total = total_now;
  }
};

class Cancelled : public Exception {
 public:
  using Exception::Exception;
};

class Server {
 public:
  Server(const ServeOptions& options, std::unique_ptr<BookSource> book)
      : options_(options),
        book_(std::move(book)),
        definition_(render::LoadDefinition(
            options.definition.empty() ? render::DefaultDefinitionPath() : options.definition)),
        library_(options.library.empty() ? ReportLibrary::DefaultPath() : options.library),
        token_(Hex(os::RandomBytes(24))) {}

  ~Server() {
    for (auto& [id, job] : jobs_) job->cancel = true;
    for (auto& [id, job] : jobs_) {
      if (job->thread.joinable()) job->thread.join();
    }
    jobs_.clear();
    if (!folder_.empty()) {
      std::error_code error;
      std::filesystem::remove_all(os::PathFromUtf8(folder_), error);
    }
  }

  void Run() {
    // The database is opened once before serving, so that a URL that cannot work (a password
    // typed into it, a server that refuses) is the one line at start; a SQLite file not made yet
    // is made by the first import.
    std::error_code missing;
    if (IsPostgresqlUrl(options_.db) ||
        std::filesystem::exists(os::PathFromUtf8(SqlitePathOf(options_.db)), missing)) {
      OpenConnection(options_.db);
    }
    server_.set_payload_max_length(options_.upload_limit);
    // The library's default also sets SO_REUSEPORT, which would let a second server share the
    // port; a taken port must be an error.
    server_.set_socket_options([](socket_t socket) {
      os::MakeListeningSocketExclusive(static_cast<std::intptr_t>(socket));
    });
    Route();
    const bool loopback = options_.address == "127.0.0.1" || options_.address == "::1" ||
                          options_.address == "localhost";
    int port = options_.port;
    const std::string bind_address =
        options_.address == "localhost" ? "127.0.0.1" : options_.address;
    if (port == 0) {
      port = server_.bind_to_any_port(bind_address);
      if (port <= 0) port = -1;
    } else if (!server_.bind_to_port(bind_address, port)) {
      port = -1;
    }
    if (port < 0) {
      throw Exception("não foi possível escutar em " + bind_address + ":" +
                      std::to_string(options_.port) +
                      ": a porta já está em uso (outro krw serve?) ou o endereço não é deste "
                      "computador; escolha outra com --port");
    }
    const std::string host = bind_address.find(':') != std::string::npos
                                 ? "[" + bind_address + "]:" + std::to_string(port)
                                 : bind_address + ":" + std::to_string(port);
    host_ = host;
    origin_ = "http://" + host;
    cookie_ = "krw_" + std::to_string(port);
    folder_ = os::MakePrivateFolder("krw-serve-");
    os::CatchInterrupts();

    if (!loopback) {
      std::fprintf(stderr,
                   "krw serve: aviso: escutando em %s, não só neste computador: quem tiver o "
                   "endereço com o código de acesso abre e altera o banco de dados\n",
                   bind_address.c_str());
    }
    const std::string address = origin_ + "/?token=" + token_;
    app::WriteStdout("krw serve: " + address + "\n" + "krw serve: banco de dados " +
                     MaskPasswords(options_.db) + "; Ctrl-C encerra\n");
    if (options_.open && !os::OpenInBrowser(address)) {
      std::fprintf(stderr, "krw serve: aviso: o navegador não abriu; abra o endereço acima\n");
    }

    std::atomic<bool> stopped{false};
    std::thread watcher([&] {
      while (!stopped && !os::InterruptRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      server_.stop();
    });
    server_.listen_after_bind();
    stopped = true;
    watcher.join();
    std::fprintf(stderr, "krw serve: encerrado\n");
  }

 private:
  // --- the gate -----------------------------------------------------------------------------

  httplib::Server::HandlerResponse Gate(const httplib::Request& req, httplib::Response& res) {
    using Answer = httplib::Server::HandlerResponse;
    if (req.get_header_value("Host") != host_) {
      res.status = 421;
      res.set_content("krw serve: endereço não reconhecido; use " + origin_ + "\n",
                      "text/plain; charset=utf-8");
      return Answer::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      res.status = 405;
      res.set_content("krw serve: método não permitido\n", "text/plain; charset=utf-8");
      return Answer::Handled;
    }
    if (req.method == "POST" && req.get_header_value("Origin") != origin_) {
      res.status = 403;
      res.set_content("krw serve: pedido de outra origem recusado\n", "text/plain; charset=utf-8");
      return Answer::Handled;
    }
    if (req.path == "/" && req.has_param("token")) {
      if (!SameSecret(req.get_param_value("token"), token_)) return Deny(res);
      res.set_header("Set-Cookie", cookie_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_redirect("/", 303);
      return Answer::Handled;
    }
    if (!SameSecret(CookieValue(req.get_header_value("Cookie"), cookie_), token_)) {
      return Deny(res);
    }
    return Answer::Unhandled;
  }

  static httplib::Server::HandlerResponse Deny(httplib::Response& res) {
    res.status = 403;
    res.set_content(
        "krw serve: acesso negado; abra o endereço com o código de acesso que krw serve "
        "mostrou ao iniciar\n",
        "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  }

  static void Secure(httplib::Response& res) {
    if (!res.has_header("Content-Security-Policy")) {
      res.set_header("Content-Security-Policy", kPagePolicy);
    }
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Cross-Origin-Opener-Policy", "same-origin");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  }

  // --- routes -------------------------------------------------------------------------------

  void Route() {
    server_.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return Gate(req, res); });
    server_.set_post_routing_handler(
        [](const httplib::Request&, httplib::Response& res) { Secure(res); });
    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
          std::string message = "erro interno";
          try {
            if (failure) std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            message = e.what();
          } catch (...) {
          }
          SendError(res, 500, app::OneLine(message));
        });
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return;
      if (res.status == 413) {
        res.set_content("krw serve: envio grande demais\n", "text/plain; charset=utf-8");
      } else if (res.status == 404) {
        res.set_content("krw serve: página não encontrada\n", "text/plain; charset=utf-8");
      }
    });

    for (const Page& page : kPages) {
      const std::string path =
          std::string("/") + (std::string(page.name) == "index.html" ? "" : page.name);
      const Page* each = &page;
      server_.Get(path, [each](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(reinterpret_cast<const char*>(each->data), each->size),
                        each->content_type);
      });
    }
    server_.Get("/api/info", [this](const httplib::Request&, httplib::Response& res) {
      SendJson(res, Json{{"db", MaskPasswords(options_.db)}, {"title", definition_.title}});
    });
    server_.Get("/api/parameters", [this](const httplib::Request&, httplib::Response& res) {
      SendJson(res, Parameters());
    });
    server_.Get("/api/book",
                [this](const httplib::Request&, httplib::Response& res) { SendJson(res, Book()); });
    server_.Get("/api/units", [this](const httplib::Request& req, httplib::Response& res) {
      const std::optional<int64_t> company = CodeOf(req.get_param_value("company"));
      if (!company) return SendError(res, 400, "empresa inválida");
      Json units = Json::array();
      for (const BookUnit& unit : book_->ListUnits(*company)) {
        units.push_back({{"numcadimob", unit.numcadimob},
                         {"estabelecimento", unit.establishment},
                         {"empreendimento", unit.development},
                         {"descricao", unit.description},
                         {"contrato", unit.contract},
                         {"adquirente", unit.buyer},
                         {"tipo", unit.type},
                         {"primeiro_mes", unit.first_month},
                         {"ultimo_mes", unit.last_month}});
      }
      SendJson(res, Json{{"ok", true}, {"units", units}});
    });
    server_.Post("/api/check", [this](const httplib::Request& req, httplib::Response& res) {
      std::optional<Json> body = BodyOf(req, res);
      if (!body) return;
      Json refused;
      if (!Intake(*body, refused)) return SendJson(res, refused);
      SendJson(res, Json{{"ok", true}});
    });
    server_.Post("/api/print", [this](const httplib::Request& req, httplib::Response& res) {
      std::optional<Json> body = BodyOf(req, res);
      if (!body) return;
      StartPrint(*body, res);
    });
    server_.Post("/api/import", [this](const httplib::Request& req, httplib::Response& res) {
      StartImport(req, res);
    });
    server_.Post("/api/remove", [this](const httplib::Request& req, httplib::Response& res) {
      std::optional<Json> body = BodyOf(req, res);
      if (!body) return;
      Remove(*body, res);
    });
    server_.Get(R"(/api/jobs/([0-9a-f]{1,64}))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  const std::shared_ptr<Job> job = FindJob(req.matches[1]);
                  if (!job) return SendError(res, 404, "trabalho não encontrado");
                  SendJson(res, Status(*job));
                });
    server_.Post(R"(/api/jobs/([0-9a-f]{1,64})/cancel)",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   const std::shared_ptr<Job> job = FindJob(req.matches[1]);
                   if (!job) return SendError(res, 404, "trabalho não encontrado");
                   job->cancel = true;
                   SendJson(res, Json{{"ok", true}});
                 });
    server_.Get(
        R"(/api/jobs/([0-9a-f]{1,64})/result)",
        [this](const httplib::Request& req, httplib::Response& res) { SendResult(req, res); });
  }

  // The JSON body of a POST, or an answer 400 and nullopt.
  static std::optional<Json> BodyOf(const httplib::Request& req, httplib::Response& res) {
    try {
      Json body = Json::parse(req.body);
      if (body.is_object()) return body;
    } catch (const Json::exception&) {
    }
    SendError(res, 400, "pedido inválido");
    return std::nullopt;
  }

  static std::optional<int64_t> CodeOf(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoll(text);
  }

  // --- the book -----------------------------------------------------------------------------

  Json Book() {
    Json companies = Json::array();
    const std::vector<BookReturn> returns = book_->ListReturns(std::nullopt);
    const std::vector<BookWarning> warnings = book_->ListWarnings(std::nullopt);
    std::vector<BookCompany> listed = book_->ListCompanies();
    // A company with months but no row in EMPRESA still shows, by its code.
    for (const BookReturn& entry : returns) {
      bool known = false;
      for (const BookCompany& company : listed) known = known || company.code == entry.company;
      if (!known) listed.push_back({entry.company, "", entry.cnpj});
    }
    for (const BookCompany& company : listed) {
      // The current entry of each month, and apart the entries a later file replaced or that
      // were removed.
      Json months = Json::array();
      Json history = Json::array();
      for (const BookReturn& entry : returns) {
        if (entry.company != company.code) continue;
        (entry.state == "vigente" ? months : history).push_back({{"mes", entry.month},
                          {"tipo", entry.type},
                          {"arquivo", entry.file},
                          {"sha256", entry.sha256},
                          {"importado_em", entry.imported_at},
                          {"unidades", entry.units},
                          {"f200", entry.f200},
                          {"f205", entry.f205},
                          {"f210", entry.f210},
                          {"vl_tot_rec", entry.total_received},
                          {"vl_pis", entry.total_pis},
                          {"vl_cofins", entry.total_cofins},
                          {"avisos", entry.warnings},
                          {"situacao", entry.state}});
      }
      Json notes = Json::array();
      for (const BookWarning& warning : warnings) {
        if (warning.company != company.code) continue;
        notes.push_back({{"mes", warning.month},
                         {"arquivo", warning.file},
                         {"linha", warning.line},
                         {"registro", warning.record},
                         {"campo", warning.field},
                         {"regra", warning.rule},
                         {"encontrado", warning.found},
                         {"esperado", warning.expected}});
      }
      companies.push_back({{"codigo", company.code},
                           {"nome", company.name},
                           {"cnpj", company.cnpj},
                           {"meses", months},
                           {"historico", history},
                           {"avisos", notes}});
    }
    return Json{{"ok", true}, {"empresas", companies}};
  }

  void Remove(const Json& body, httplib::Response& res) {
    const auto company = body.find("empresa");
    const auto month = body.find("mes");
    if (company == body.end() || !company->is_number_integer() || month == body.end() ||
        !month->is_string()) {
      return SendError(res, 400, "pedido inválido");
    }
    const WriteTurn turn(writing_);
    if (!turn.taken) {
      return SendError(res, 409, "aguarde: outra importação ou remoção está em andamento");
    }
    try {
      const std::vector<std::string> lines =
          book_->RemoveMonths(company->get<int64_t>(), {month->get<std::string>()});
      SendJson(res, Json{{"ok", true}, {"lines", lines}});
    } catch (const Exception& e) {
      SendError(res, 200, app::OneLine(e.what()));
    }
  }

  // Imports and removals one at a time: taken or not at once, never waited for.
  struct WriteTurn {
    explicit WriteTurn(std::atomic<bool>& flag) : flag_(flag) {
      bool expected = false;
      taken = flag_.compare_exchange_strong(expected, true);
    }
    ~WriteTurn() {
      if (taken) flag_ = false;
    }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;
    std::atomic<bool>& flag_;
    bool taken = false;
  };

  // --- the parameter form -------------------------------------------------------------------

  Json Parameters() const {
    Json list = Json::array();
    for (const UserParameter& parameter : definition_.parameters) {
      Json options = Json::array();
      for (const auto& [value, meaning] : parameter.options) {
        options.push_back({{"valor", value}, {"significado", meaning}});
      }
      list.push_back(
          {{"nome", parameter.name},
           {"legenda", parameter.caption},
           {"tipo", ParameterKindName(parameter.kind)},
           {"padrao", parameter.default_value ? Json(*parameter.default_value) : Json(nullptr)},
           {"ajuda", parameter.hint},
           {"opcoes", options}});
    }
    Json formats = Json::array();
    for (const char* name : {"html", "pdf", "xlsx", "csv", "text"}) formats.push_back(name);
    return Json{{"ok", true}, {"parametros", list}, {"formatos", formats}};
  }

  // The form's values through the command line's intake. False, and `refused` the answer
  // (the message and the parameter it names), when the intake refuses them.
  bool Intake(const Json& body, Json& refused, std::vector<GivenParameter>* taken = nullptr) {
    std::vector<GivenParameter> given;
    const auto values = body.find("params");
    if (values != body.end() && values->is_object()) {
      for (const auto& [name, value] : values->items()) {
        if (!value.is_string()) continue;
        given.push_back({name, value.get<std::string>()});
      }
    }
    try {
      std::vector<GivenParameter> checked =
          TakeParameters(definition_.parameters, given, PtBrSettings());
      if (taken != nullptr) *taken = std::move(checked);
      return true;
    } catch (const ParameterError& e) {
      refused = Json{{"ok", false},
                     {"field", e.Parameter().empty() ? Json(nullptr) : Json(e.Parameter())},
                     {"message", FormMessage(e.what())}};
      return false;
    }
  }

  // The intake's message as the form shows it: the command line's "informe --param NAME=..."
  // is the field itself here.
  static std::string FormMessage(std::string message) {
    const std::size_t hint = message.find("; informe --param");
    if (hint != std::string::npos) message.erase(hint);
    return message;
  }

  void StartPrint(const Json& body, httplib::Response& res) {
    const auto format_name = body.find("format");
    const app::FormatRow* format = format_name != body.end() && format_name->is_string()
                                       ? app::FormatNamed(format_name->get<std::string>())
                                       : nullptr;
    if (format == nullptr || format->format == app::Format::kTrace) {
      return SendError(res, 400, "formato inválido");
    }
    std::vector<GivenParameter> taken;
    Json refused;
    if (!Intake(body, refused, &taken)) return SendJson(res, refused);
    const auto split = body.find("split");
    const bool each_company = split != body.end() && split->is_boolean() && split->get<bool>();
    const std::shared_ptr<Job> job = NewJob("print");
    const app::FormatRow row = *format;
    job->thread = std::thread(
        [this, job, row, taken, each_company] { RunPrint(*job, row, taken, each_company); });
    SendJson(res, Json{{"ok", true}, {"job", job->id}});
  }

  static void OnRows(void* context, std::size_t done, std::size_t total) {
    Job& job = *static_cast<Job*>(context);
    job.Progress("unidades", done, total);
    // Raised inside the print's walk: the print stops and releases everything, as on any
    // failure of a host call.
    if (job.cancel) throw Cancelled("impressão cancelada");
  }

  static void OnPages(void* context, int page, int pages) {
    static_cast<Job*>(context)->Progress("páginas", static_cast<std::size_t>(page),
                                         static_cast<std::size_t>(pages));
  }

  // One print to the job's result file; or, `each_company`, one complete file per company of the
  // selection (as `krw print --split empresa` writes them) in one ZIP.
  void RunPrint(Job& job, const app::FormatRow& format, const std::vector<GivenParameter>& taken,
                bool each_company) {
    auto result = std::make_shared<ResultFile>();
    const std::string extension = each_company ? ".zip" : format.extensions[0];
    result->path = os::JoinPath(folder_, "print-" + job.id + extension);
    result->download_name = each_company ? std::string("demonstrativos-") + format.name + ".zip"
                                         : std::string("demonstrativo") + format.extensions[0];
    result->preview = !each_company && format.format == app::Format::kHtml;
    static const std::map<app::Format, const char*> kTypes = {
        {app::Format::kText, "text/plain; charset=utf-8"},
        {app::Format::kPdf, "application/pdf"},
        {app::Format::kHtml, "text/html; charset=utf-8"},
        {app::Format::kXlsx, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {app::Format::kCsv, "text/csv; charset=utf-8"}};
    result->content_type = each_company ? "application/zip" : kTypes.at(format.format);
    try {
      SetCurrentFormatSettings(PtBrSettings());
      const std::unique_ptr<HostConnection> connection = OpenConnection(options_.db);
      const app::CurrentConnectionScope scope(connection.get());
      SetProgressCallback(&Server::OnRows, &job);
      struct Unset {
        ~Unset() { SetProgressCallback(nullptr, nullptr); }
      } unset;
      const NameTable names = ReadNames(*connection);
      const app::Printer printer{library_, definition_, format.format, names, app::IssueDate(),
                                 false, nullptr, {}};
      std::vector<std::string> warnings;
      if (each_company) {
        PrintEachCompany(job, printer, *connection, format, taken, result->path, warnings);
      } else {
        PrintTo(job, printer, taken, result->path, warnings);
      }
      if (job.cancel) throw Cancelled("impressão cancelada");
      if (result->preview) IndexPages(*result);
      const std::lock_guard<std::mutex> lock(job.mutex);
      job.warnings = std::move(warnings);
      job.result = std::move(result);
      job.state = "done";
    } catch (const Cancelled& e) {
      Finish(job, "cancelled", e.what());
    } catch (const std::exception& e) {
      Finish(job, "failed", e.what());
    }
  }

  // Prints to the file `path`; returns the sections printed.
  static int PrintTo(Job& job, const app::Printer& printer,
                     const std::vector<GivenParameter>& params, const std::string& path,
                     std::vector<std::string>& warnings) {
    std::FILE* out = os::OpenFile(path, "wb");
    if (out == nullptr) throw Exception("não foi possível gravar o arquivo temporário");
    int sections = 0;
    try {
      sections = printer.Print(params, out, path, &Server::OnPages, &job, &warnings);
    } catch (...) {
      std::fclose(out);
      throw;
    }
    if (std::fclose(out) != 0) throw Exception("não foi possível gravar o arquivo temporário");
    return sections;
  }

  void PrintEachCompany(Job& job, const app::Printer& printer, HostConnection& connection,
                        const app::FormatRow& format, const std::vector<GivenParameter>& taken,
                        const std::string& path, std::vector<std::string>& warnings) {
    std::string filter;
    for (const GivenParameter& parameter : taken) {
      if (parameter.name == "pCodigoEmpresa") filter = Trim(parameter.value);
    }
    const std::vector<int64_t> companies = app::CompaniesOf(connection, filter);
    std::FILE* out = os::OpenFile(path, "wb");
    if (out == nullptr) throw Exception("não foi possível gravar o arquivo temporário");
    const std::string part =
        os::JoinPath(folder_, "print-" + job.id + "-part" + format.extensions[0]);
    const ResultFile part_file{part, "", "", false, {}, 0};  // removed on every path
    try {
      zip::ZipWriter zip(out);
      for (std::size_t i = 0; i < companies.size(); ++i) {
        {
          const std::lock_guard<std::mutex> lock(job.mutex);
          job.stage =
              "empresa " + std::to_string(i + 1) + " de " + std::to_string(companies.size()) + ", ";
        }
        std::vector<GivenParameter> params = taken;
        for (GivenParameter& parameter : params) {
          if (parameter.name == "pCodigoEmpresa") parameter.value = std::to_string(companies[i]);
        }
        if (PrintTo(job, printer, params, part, warnings) == 0) continue;
        std::FILE* in = os::OpenFile(part, "rb");
        if (in == nullptr) throw Exception("não foi possível ler o arquivo temporário");
        std::string data;
        char buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
          data.append(buffer, got);
        }
        std::fclose(in);
        zip.Add(app::CompanyFileName(companies[i], printer.names, format), data);
      }
      zip.Finish();
    } catch (...) {
      std::fclose(out);
      throw;
    }
    if (std::fclose(out) != 0) throw Exception("não foi possível gravar o arquivo temporário");
  }

  // Finds the pages of a preview, so that it is shown a page at a time whatever its length.
  static void IndexPages(ResultFile& result) {
    std::FILE* in = os::OpenFile(result.path, "rb");
    if (in == nullptr) throw Exception("não foi possível ler o arquivo temporário");
    static constexpr std::string_view kPage = "\n<div class=\"page\"";
    static constexpr std::string_view kBodyEnd = "\n</body>";
    std::string window;  // the end of the previous block, then this block
    uint64_t window_start = 0;
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
      const std::size_t searched = window.size() < kPage.size() ? 0 : window.size() - kPage.size();
      window.append(buffer, got);
      for (std::size_t at = window.find(kPage, searched); at != std::string::npos;
           at = window.find(kPage, at + 1)) {
        result.pages.push_back(window_start + at + 1);
      }
      const std::size_t end = window.find(kBodyEnd, searched);
      if (end != std::string::npos) result.body_end = window_start + end + 1;
      const std::size_t keep = std::min(window.size(), kPage.size());
      window_start += window.size() - keep;
      window.erase(0, window.size() - keep);
    }
    std::fclose(in);
    if (result.body_end == 0 && !result.pages.empty()) result.pages.clear();
  }

  static void Finish(Job& job, const char* state, const std::string& message) {
    const std::lock_guard<std::mutex> lock(job.mutex);
    job.state = state;
    job.message = MaskPasswords(app::OneLine(message));
  }

  // --- imports ------------------------------------------------------------------------------

  void StartImport(const httplib::Request& req, httplib::Response& res) {
    if (!req.is_multipart_form_data()) return SendError(res, 400, "pedido inválido");
    std::vector<const httplib::MultipartFormData*> files;
    for (const auto& [name, part] : req.files) {
      if (name == "files") files.push_back(&part);
    }
    if (files.empty()) return SendError(res, 400, "nenhum arquivo enviado");
    auto turn = std::make_shared<WriteTurn>(writing_);
    if (!turn->taken) {
      return SendError(res, 409, "aguarde: outra importação ou remoção está em andamento");
    }
    const std::shared_ptr<Job> job = NewJob("import");
    // Each file in a folder the server makes, inside the one only this user reads, under a
    // plain form of the browser's name (the book's record of the file); the browser's name is
    // only shown.
    std::vector<std::pair<std::string, std::string>> saved;  // path, shown name
    try {
      for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string own =
            os::JoinPath(folder_, "import-" + job->id + "-" + std::to_string(i + 1));
        std::error_code made;
        if (!std::filesystem::create_directory(os::PathFromUtf8(own), made)) {
          throw Exception("não foi possível gravar o arquivo temporário");
        }
        const std::string shown = ShownFileName(files[i]->filename);
        const std::string path = os::JoinPath(own, StoredFileName(shown));
        saved.emplace_back(path, shown);
        std::FILE* out = os::OpenFile(path, "wxb");
        if (out == nullptr) throw Exception("não foi possível gravar o arquivo temporário");
        const std::string& content = files[i]->content;
        const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
        if (std::fclose(out) != 0 || !written) {
          throw Exception("não foi possível gravar o arquivo temporário");
        }
      }
    } catch (const std::exception& e) {
      RemoveFiles(saved);
      Finish(*job, "failed", e.what());
      return SendJson(res, Json{{"ok", true}, {"job", job->id}});
    }
    job->thread = std::thread([this, job, saved, turn] {
      RunImport(*job, saved);
      RemoveFiles(saved);
    });
    SendJson(res, Json{{"ok", true}, {"job", job->id}});
  }

  static void RemoveFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, shown] : files) {
      std::error_code error;
      const std::filesystem::path file = os::PathFromUtf8(path);
      std::filesystem::remove(file, error);
      std::filesystem::remove(file.parent_path(), error);
    }
  }

  struct ImportContext {
    Job* job;
    const std::vector<std::pair<std::string, std::string>>* files;
    std::vector<std::string> warnings;  // the checks' lines, with the names the person knows
  };

  static void OnImportWarning(void* context, const std::string& line) {
    ImportContext& import = *static_cast<ImportContext*>(context);
    std::string shown = line;
    for (const auto& [path, name] : *import.files) ReplaceAll(shown, path, name);
    import.warnings.push_back(std::move(shown));
  }

  static void OnImportProgress(void* context, const std::string&, std::size_t index,
                               std::size_t files, std::size_t line, std::size_t lines) {
    const ImportContext& import = *static_cast<ImportContext*>(context);
    const std::string& shown = (*import.files)[index - 1].second;
    import.job->Progress("arquivo " + std::to_string(index) + " de " + std::to_string(files) +
                             ", " + shown + ": linha",
                         line, lines);
    // Raised inside the import's one transaction: nothing of the run is kept.
    if (import.job->cancel) throw Cancelled("importação cancelada; nada mudou");
  }

  void RunImport(Job& job, const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> paths;
    for (const auto& [path, shown] : files) paths.push_back(path);
    ImportContext context{&job, &files, {}};
    ImportOptions import;
    import.progress = &Server::OnImportProgress;
    import.warnings = &Server::OnImportWarning;
    import.context = &context;
    try {
      std::vector<ImportFileSummary> summaries = ImportEfdFiles(options_.db, paths, import);
      std::vector<std::string> lines = std::move(context.warnings);
      for (ImportFileSummary& summary : summaries) {
        for (const auto& [path, shown] : files) {
          if (summary.file == path) summary.file = shown;
        }
        lines.push_back(ImportSummaryLine(summary));
      }
      const std::lock_guard<std::mutex> lock(job.mutex);
      job.lines = std::move(lines);
      job.state = "done";
    } catch (const Cancelled& e) {
      Finish(job, "cancelled", e.what());
    } catch (const std::exception& e) {
      // The import's message names the file as given to it: the name the person knows instead.
      std::string message = e.what();
      for (const auto& [path, shown] : files) ReplaceAll(message, path, shown);
      Finish(job, "failed", message);
    }
  }

  // --- jobs ---------------------------------------------------------------------------------

  std::shared_ptr<Job> NewJob(const char* kind) {
    auto job = std::make_shared<Job>();
    job->id = Hex(os::RandomBytes(8));
    job->kind = kind;
    const std::lock_guard<std::mutex> lock(jobs_mutex_);
    // The oldest finished jobs go, with their results, so that a long session keeps few files.
    while (jobs_.size() >= kMaxJobsKept) {
      auto oldest = order_.begin();
      for (; oldest != order_.end(); ++oldest) {
        const std::shared_ptr<Job>& each = jobs_.at(*oldest);
        const std::lock_guard<std::mutex> job_lock(each->mutex);
        if (each->state != "running") break;
      }
      if (oldest == order_.end()) break;
      std::shared_ptr<Job> gone = jobs_.at(*oldest);
      jobs_.erase(*oldest);
      order_.erase(oldest);
      if (gone->thread.joinable()) gone->thread.join();
    }
    jobs_.emplace(job->id, job);
    order_.push_back(job->id);
    return job;
  }

  std::shared_ptr<Job> FindJob(const std::string& id) {
    const std::lock_guard<std::mutex> lock(jobs_mutex_);
    const auto found = jobs_.find(id);
    return found == jobs_.end() ? nullptr : found->second;
  }

  static Json Status(Job& job) {
    const std::lock_guard<std::mutex> lock(job.mutex);
    Json status{{"ok", true},
                {"kind", job.kind},
                {"state", job.state},
                {"progress", job.progress},
                {"done", job.done},
                {"total", job.total},
                {"message", job.message},
                {"lines", job.lines},
                {"warnings", job.warnings}};
    if (job.result) {
      status["result"] = "/api/jobs/" + job.id + "/result";
      status["name"] = job.result->download_name;
      status["preview"] = job.result->preview;
      status["pages"] = job.result->pages.size();
    }
    return status;
  }

  void SendResult(const httplib::Request& req, httplib::Response& res) {
    const std::shared_ptr<Job> job = FindJob(req.matches[1]);
    std::shared_ptr<ResultFile> result;
    if (job) {
      const std::lock_guard<std::mutex> lock(job->mutex);
      result = job->result;
    }
    if (!result) return SendError(res, 404, "resultado não encontrado");
    std::FILE* file = os::OpenFile(result->path, "rb");
    if (file == nullptr) return SendError(res, 404, "resultado não encontrado");
    std::shared_ptr<std::FILE> stream(file, [](std::FILE* f) { std::fclose(f); });
    std::error_code error;
    const auto size = std::filesystem::file_size(os::PathFromUtf8(result->path), error);
    if (error) return SendError(res, 404, "resultado não encontrado");
    const bool download = req.get_param_value("download") == "1" || !result->preview;
    if (!download && req.has_param("page") && !result->pages.empty()) {
      return SendPage(*result, stream.get(), req.get_param_value("page"), res);
    }
    if (download) {
      res.set_header("Content-Disposition",
                     "attachment; filename=\"" + result->download_name + "\"");
    } else {
      res.set_header("Content-Security-Policy", kPreviewPolicy);
    }
    res.set_content_provider(
        static_cast<std::size_t>(size), result->content_type,
        [stream, result](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buffer[65536];
          if (std::fseek(stream.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
          const std::size_t want = std::min(length, sizeof buffer);
          const std::size_t got = std::fread(buffer, 1, want, stream.get());
          if (got == 0) return false;
          return sink.write(buffer, got);
        });
  }

  // One page of a preview: the document's head, the page's block, the document's end.
  static void SendPage(const ResultFile& result, std::FILE* in, const std::string& number,
                       httplib::Response& res) {
    const std::optional<int64_t> page = CodeOf(number);
    if (!page || *page < 1 || static_cast<uint64_t>(*page) > result.pages.size()) {
      return SendError(res, 404, "página não encontrada");
    }
    const auto index = static_cast<std::size_t>(*page - 1);
    const uint64_t begin = result.pages[index];
    const uint64_t end =
        index + 1 < result.pages.size() ? result.pages[index + 1] : result.body_end;
    const auto read = [in](uint64_t from, uint64_t to) {
      std::string bytes(static_cast<std::size_t>(to - from), '\0');
      if (std::fseek(in, static_cast<long>(from), SEEK_SET) != 0 ||
          std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) {
        throw Exception("não foi possível ler o arquivo temporário");
      }
      return bytes;
    };
    res.set_header("Content-Security-Policy", kPreviewPolicy);
    res.set_content(read(0, result.pages[0]) + read(begin, end) + "</body>\n</html>\n",
                    result.content_type);
  }

  ServeOptions options_;
  std::unique_ptr<BookSource> book_;
  const render::Definition definition_;
  const ReportLibrary library_;
  const std::string token_;
  std::string host_;
  std::string origin_;
  std::string cookie_;
  std::string folder_;
  std::atomic<bool> writing_{false};
  std::mutex jobs_mutex_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::vector<std::string> order_;
  httplib::Server server_;
};

}  // namespace

void Serve(const ServeOptions& options, std::unique_ptr<BookSource> book) {
  Server server(options, std::move(book));
  server.Run();
}

}  // namespace krw::serve
