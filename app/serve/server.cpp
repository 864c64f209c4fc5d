// The web screen's server: starting (the port, the private folder, the address with its token),
// the routes, and a clean stop on Ctrl-C. The gate, the pages' data, the imports, the prints and
// the jobs are in the files server_parts.h names.

#include <chrono>
#include <filesystem>
#include <system_error>

#include "krw/host/os.h"
#include "../progress.h"
#include "serve_pages.h"
#include "server_parts.h"

namespace krw::serve {

Server::Server(const ServeOptions& options, std::unique_ptr<BookSource> book)
    : options_(options),
      book_(std::move(book)),
      definition_(render::LoadDefinition(
          options.definition.empty() ? render::DefaultDefinitionPath() : options.definition)),
      library_(options.library.empty() ? ReportLibrary::DefaultPath() : options.library),
      token_(Hex(os::RandomBytes(24))) {}

Server::~Server() {
  jobs_.StopAll();  // before the folder they write into goes
  if (!folder_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(os::PathFromUtf8(folder_), error);
  }
}

void Server::Run() {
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
  const std::string bind_address = options_.address == "localhost" ? "127.0.0.1" : options_.address;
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
    app::WriteStderrLine("krw serve: aviso: escutando em " + bind_address +
                         ", não só neste computador: quem tiver o endereço com o código de "
                         "acesso abre e altera o banco de dados");
  }
  const std::string address = origin_ + "/?token=" + token_;
  app::WriteStdout("krw serve: " + address + "\n" + "krw serve: banco de dados " +
                   MaskPasswords(options_.db) + "; Ctrl-C encerra\n");
  if (options_.open && !os::OpenInBrowser(address)) {
    app::WriteStderrLine("krw serve: aviso: o navegador não abriu; abra o endereço acima");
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
  app::WriteStderrLine("krw serve: encerrado");
}

namespace {

// The JSON body of a POST, or an answer 400 and nullopt.
std::optional<Json> BodyOf(const httplib::Request& req, httplib::Response& res) {
  try {
    Json body = Json::parse(req.body);
    if (body.is_object()) return body;
  } catch (const Json::exception&) {
  }
  SendError(res, 400, "pedido inválido");
  return std::nullopt;
}

}  // namespace

void Server::Route() {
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
  // Browsers ask for an icon on their own; none, rather than a "not found" in their console.
  server_.Get("/favicon.ico",
              [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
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
    SendJson(res, Units(*company));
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
  // Uploads are read as they arrive, not whole into memory first.
  server_.Post("/api/import",
               [this](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& content) { StartImport(req, res, content); });
  server_.Post("/api/remove", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<Json> body = BodyOf(req, res);
    if (!body) return;
    Remove(*body, res);
  });
  server_.Get(R"(/api/jobs/([0-9a-f]{1,64}))",
              [this](const httplib::Request& req, httplib::Response& res) {
                const std::shared_ptr<Job> job = jobs_.Find(req.matches[1]);
                if (!job) return SendError(res, 404, "trabalho não encontrado");
                SendJson(res, job->Status());
              });
  server_.Post(R"(/api/jobs/([0-9a-f]{1,64})/cancel)",
               [this](const httplib::Request& req, httplib::Response& res) {
                 const std::shared_ptr<Job> job = jobs_.Find(req.matches[1]);
                 if (!job) return SendError(res, 404, "trabalho não encontrado");
                 job->cancel = true;
                 SendJson(res, Json{{"ok", true}});
               });
  server_.Get(R"(/api/jobs/([0-9a-f]{1,64})/result)",
              [this](const httplib::Request& req, httplib::Response& res) {
                SendResult(jobs_.Find(req.matches[1]), req, res);
              });
}

void Serve(const ServeOptions& options, std::unique_ptr<BookSource> book) {
  Server server(options, std::move(book));
  server.Run();
}

}  // namespace krw::serve
