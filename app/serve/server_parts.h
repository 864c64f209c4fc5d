#pragma once

// The web screen's server, inside: what its parts share. The server's work is split by what each
// part answers for:
//   server.cpp     starting, stopping and the routes;
//   security.cpp   the gate every request passes (Host, token, Origin) and the headers of every
//                  answer, the names uploads are shown and stored under;
//   screens.cpp    what the pages show: the returns book, the parameter form, the unit register;
//   uploads.cpp    imports: each upload streamed to the private folder, then imported as a job;
//   printing.cpp   prints as jobs;
//   jobs.cpp       the jobs' table, their progress, cancellation and results.

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../cli.h"
#include "../printer.h"
#include "book_source.h"
#include "krw/host/connection.h"
#include "krw/host/definition.h"
#include "krw/host/parameters.h"
#include "krw/host/report_library.h"
#include "server.h"

namespace krw::serve {

using Json = nlohmann::json;

// Pages and data: scripts and styles of this server only, nothing inline, no other site, no
// frame of this server inside another site's page.
inline constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; frame-src 'self'; form-action 'self'; base-uri 'none'; "
    "frame-ancestors 'none'";
// The preview, the statement's own HTML: its inline styles, no script at all, sandboxed, shown
// only inside this server's page.
inline constexpr const char* kPreviewPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; sandbox; "
    "frame-ancestors 'self'";

// --- security.cpp ------------------------------------------------------------------------------

std::string Hex(const std::string& bytes);
// Compares a secret in time that does not depend on where the texts differ.
bool SameSecret(const std::string& given, const std::string& secret);
// The value of cookie `name` in a Cookie header, or empty.
std::string CookieValue(const std::string& header, const std::string& name);
// What the browser says a file is called, for showing only: the part after the last separator,
// without control characters, at most 120 bytes. Never used as a path.
std::string ShownFileName(const std::string& given);
// The name an upload is written under, which the returns book records as the file's name: the
// shown name's letters, digits, '.', '-' and '_' (any other byte '_'), never starting with '.',
// at most 100 bytes. Each upload has a folder of its own, so that two alike never meet.
std::string StoredFileName(const std::string& shown);

// --- answers (jobs.cpp) ------------------------------------------------------------------------

void ReplaceAll(std::string& text, const std::string& from, const std::string& to);
// A text from the database that is not UTF-8 shows with replacement characters, never fails.
std::string Dump(const Json& value);
void SendJson(httplib::Response& res, const Json& value, int status = 200);
void SendError(httplib::Response& res, int status, const std::string& message);
// A code in the address ("?company=12", "?page=3"): digits only.
std::optional<int64_t> CodeOf(const std::string& text);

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
  ~ResultFile();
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

  void Progress(const std::string& what, std::size_t done_now, std::size_t total_now);
  void Finish(const char* end_state, const std::string& end_message);
  Json Status();
};

class Cancelled : public Exception {
 public:
  using Exception::Exception;
};

// Imports and removals one at a time: taken or not at once, never waited for.
struct WriteTurn {
  explicit WriteTurn(std::atomic<bool>& flag);
  ~WriteTurn();
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  std::atomic<bool>& flag_;
  bool taken = false;
};

inline constexpr const char* kBusy = "aguarde: outra importação ou remoção está em andamento";

// The jobs of a session: the running ones and the last few finished, with their results.
class JobTable {
 public:
  ~JobTable() { StopAll(); }
  // Cancels the running jobs, waits for them and lets every job go, with its result.
  void StopAll();
  std::shared_ptr<Job> New(const char* kind);
  std::shared_ptr<Job> Find(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::vector<std::string> order_;
};

// A job's result: the whole file (a download), or one page of a preview (`?page=N`).
void SendResult(const std::shared_ptr<Job>& job, const httplib::Request& req,
                httplib::Response& res);
// Finds the pages of a preview, so that it is shown a page at a time whatever its length.
void IndexPages(ResultFile& result);

// --- the server --------------------------------------------------------------------------------

class Server {
 public:
  Server(const ServeOptions& options, std::unique_ptr<BookSource> book);
  ~Server();
  void Run();

 private:
  // security.cpp
  httplib::Server::HandlerResponse Gate(const httplib::Request& req, httplib::Response& res);
  static void Secure(httplib::Response& res);

  // server.cpp
  void Route();

  // screens.cpp
  Json Book();
  Json Units(int64_t company);
  void Remove(const Json& body, httplib::Response& res);
  Json Parameters() const;
  // The form's values through the command line's intake. False, and `refused` the answer
  // (the message and the parameter it names), when the intake refuses them.
  bool Intake(const Json& body, Json& refused, std::vector<GivenParameter>* taken = nullptr);

  // printing.cpp
  void StartPrint(const Json& body, httplib::Response& res);
  void RunPrint(Job& job, const app::FormatRow& format, const std::vector<GivenParameter>& taken,
                bool each_company);
  void PrintEachCompany(Job& job, const app::Printer& printer, HostConnection& connection,
                        const app::FormatRow& format, const std::vector<GivenParameter>& taken,
                        const std::string& path, std::vector<std::string>& warnings);

  // uploads.cpp
  void StartImport(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& content);
  void RunImport(Job& job, const std::vector<std::pair<std::string, std::string>>& files);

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
  JobTable jobs_;
  httplib::Server server_;
};

}  // namespace krw::serve
