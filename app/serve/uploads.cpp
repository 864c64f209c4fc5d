// Imports: the uploaded returns streamed, each to a file of its own in the private folder, with
// the size limit kept while they arrive; then imported by the import's own code as a job, and
// removed.

#include <filesystem>
#include <system_error>

#include "krw/host/import.h"
#include "krw/host/os.h"
#include "server_parts.h"

namespace krw::serve {

namespace {

using SavedFiles = std::vector<std::pair<std::string, std::string>>;  // path, shown name

void RemoveFiles(const SavedFiles& files) {
  for (const auto& [path, shown] : files) {
    std::error_code error;
    const std::filesystem::path file = os::PathFromUtf8(path);
    std::filesystem::remove(file, error);
    std::filesystem::remove(file.parent_path(), error);
  }
}

// The files of one upload as they arrive: each part named "files" to a file of its own, under a
// plain form of the browser's name (the book's record of the file) in a folder the server makes
// inside the one only this user reads. The browser's name is only shown. Nothing is held whole
// in memory, and no more than `limit` bytes of files are written.
class Upload {
 public:
  Upload(std::string folder, std::size_t limit)
      : folder_(std::move(folder)), limit_(limit), id_(Hex(os::RandomBytes(8))) {}
  ~Upload() {
    Close();
    if (!kept_) RemoveFiles(saved_);
  }
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  bool Begin(const httplib::MultipartFormData& part) {
    if (!Close()) return false;
    // Another field, or a file past the limit: its bytes are passed over.
    if (part.name != "files" || too_large_) return true;
    const std::string own =
        os::JoinPath(folder_, "import-" + id_ + "-" + std::to_string(saved_.size() + 1));
    std::error_code made;
    if (!std::filesystem::create_directory(os::PathFromUtf8(own), made)) return Fail();
    const std::string shown = ShownFileName(part.filename);
    const std::string path = os::JoinPath(own, StoredFileName(shown));
    saved_.emplace_back(path, shown);
    out_ = os::OpenFile(path, "wxb");
    return out_ != nullptr || Fail();
  }

  bool Take(const char* data, std::size_t length) {
    taken_ += length;
    if (taken_ > limit_) {
      // Nothing more is written. What follows is read and let go up to the limit once more, so
      // that a sender a little over it gets the answer; past that the connection is dropped.
      if (!too_large_) Close();
      too_large_ = true;
      return taken_ - limit_ <= limit_;
    }
    if (out_ == nullptr) return true;
    return std::fwrite(data, 1, length, out_) == length || Fail();
  }

  // Closes the file being written; false when it could not be written whole.
  bool Close() {
    if (out_ == nullptr) return true;
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    return closed || Fail();
  }

  // The files, now the import's to remove.
  SavedFiles Keep() {
    kept_ = true;
    return saved_;
  }

  bool too_large() const { return too_large_; }
  bool failed() const { return failed_; }
  bool empty() const { return saved_.empty(); }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }

  std::string folder_;
  std::size_t limit_;
  std::string id_;
  SavedFiles saved_;
  std::FILE* out_ = nullptr;
  std::size_t taken_ = 0;
  bool too_large_ = false;
  bool failed_ = false;
  bool kept_ = false;
};

std::string LimitText(std::size_t limit) {
  const std::size_t megabytes = limit >> 20;
  return megabytes > 0 ? std::to_string(megabytes) + " MB" : std::to_string(limit) + " bytes";
}

}  // namespace

void Server::StartImport(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& content) {
  // An answer before the whole body is read also closes the connection: what is left of the
  // body must not be read as the next request.
  const auto refuse = [&res](int status, const std::string& message) {
    SendError(res, status, message);
    res.set_header("Connection", "close");
  };
  // A refusal before the files: the body is read to its end and let go, so that the browser,
  // which sends it whole before it reads, gets the answer.
  std::size_t passed = 0;
  const auto pass = [&passed, this](const char*, std::size_t length) {
    passed += length;
    return passed <= options_.upload_limit;
  };
  if (!req.is_multipart_form_data()) {
    if (!content(pass)) res.set_header("Connection", "close");
    return SendError(res, 400, "pedido inválido");
  }
  auto turn = std::make_shared<WriteTurn>(writing_);
  if (!turn->taken) {
    if (!content([](const httplib::MultipartFormData&) { return true; }, pass)) {
      res.set_header("Connection", "close");
    }
    return SendError(res, 409, kBusy);
  }
  Upload upload(folder_, options_.upload_limit);
  const bool read = content(
      [&upload](const httplib::MultipartFormData& part) { return upload.Begin(part); },
      [&upload](const char* data, std::size_t length) { return upload.Take(data, length); });
  // A body whose declared length is over the limit is refused by the library from that length
  // (status 413), nothing of it passed on; one sent without a length, by the count in Take.
  if (upload.too_large() || res.status == 413) {
    return refuse(413, "envio grande demais: o limite é de " + LimitText(options_.upload_limit) +
                           "; importe os arquivos em partes");
  }
  if (upload.failed() || (read && !upload.Close())) {
    return refuse(500, "não foi possível gravar o arquivo temporário");
  }
  if (!read) return refuse(400, "o envio foi interrompido; envie os arquivos de novo");
  if (upload.empty()) return SendError(res, 400, "nenhum arquivo enviado");
  const std::shared_ptr<Job> job = jobs_.New("import");
  job->thread = std::thread([this, job, saved = upload.Keep(), turn] {
    RunImport(*job, saved);
  });
  SendJson(res, Json{{"ok", true}, {"job", job->id}});
}

namespace {

struct ImportContext {
  Job* job;
  const SavedFiles* files;
  std::size_t current = 0;            // the file being read, from 1 (its progress comes first)
  std::vector<std::string> warnings;  // the checks' lines, with the names the person knows
};

// A check's line names the file as the book does, by the name it was stored under: the one the
// browser gave instead, as the file's summary line says it.
void OnImportWarning(void* context, const std::string& line) {
  ImportContext& import = *static_cast<ImportContext*>(context);
  std::string shown = line;
  for (const auto& [path, name] : *import.files) ReplaceAll(shown, path, name);
  if (import.current >= 1 && import.current <= import.files->size()) {
    const auto& [path, name] = (*import.files)[import.current - 1];
    const std::string stored = os::PathToUtf8(os::PathFromUtf8(path).filename());
    const std::size_t at = shown.find(stored + ", linha ");
    if (at != std::string::npos) shown.replace(at, stored.size(), name);
  }
  import.warnings.push_back(std::move(shown));
}

void OnImportProgress(void* context, const std::string&, std::size_t index, std::size_t files,
                      std::size_t line, std::size_t lines) {
  ImportContext& import = *static_cast<ImportContext*>(context);
  import.current = index;
  const std::string& shown = (*import.files)[index - 1].second;
  import.job->Progress("arquivo " + std::to_string(index) + " de " + std::to_string(files) + ", " +
                           shown + ": linha",
                       line, lines);
  // Raised inside the import's one transaction: nothing of the run is kept.
  if (import.job->cancel) throw Cancelled("importação cancelada; nada mudou");
}

}  // namespace

void Server::RunImport(Job& job, const SavedFiles& files) {
  std::vector<std::string> paths;
  for (const auto& [path, shown] : files) paths.push_back(path);
  ImportContext context{&job, &files, 0, {}};
  // The saved files go before the job says how it ended: a page (or a test) that sees the end
  // finds them gone.
  struct Remove {
    const SavedFiles& files;
    void Now() {
      if (!done) RemoveFiles(files);
      done = true;
    }
    ~Remove() { Now(); }
    bool done = false;
  } remove{files};
  ImportOptions import;
  import.progress = &OnImportProgress;
  import.warnings = &OnImportWarning;
  import.context = &context;
  try {
    std::vector<ImportFileSummary> summaries = ImportEfdFiles(options_.db, paths, import);
    std::vector<std::string> lines;  // one a file
    for (ImportFileSummary& summary : summaries) {
      for (const auto& [path, shown] : files) {
        if (summary.file == path) summary.file = shown;
      }
      lines.push_back(ImportSummaryLine(summary));
    }
    remove.Now();
    const std::lock_guard<std::mutex> lock(job.mutex);
    job.lines = std::move(lines);
    job.warnings = std::move(context.warnings);
    job.state = "done";
  } catch (const Cancelled& e) {
    remove.Now();
    job.Finish("cancelled", e.what());
  } catch (const std::exception& e) {
    // The import's message names the file as given to it: the name the person knows instead.
    std::string message = e.what();
    for (const auto& [path, shown] : files) ReplaceAll(message, path, shown);
    remove.Now();
    job.Finish("failed", message);
  }
}

}  // namespace krw::serve
