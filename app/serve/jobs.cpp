// The jobs of a session (imports and prints on threads of their own): their progress, their
// cancellation, and their results as downloads or a preview a page at a time.

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "krw/host/os.h"
#include "server_parts.h"

namespace krw::serve {

namespace {

// Keeps the session's background jobs in a table, turns their state into JSON, and serves their
// result files. A worker thread reports into its Job under the job's mutex, while request threads
// find the same Job by id and read it under that mutex. A result file lives as long as some shared
// pointer holds it and is deleted with the last one. An HTML preview is first indexed by page
// offsets, so that a page request reads just its own byte ranges.
constexpr std::size_t kMaxJobsKept = 16;

}  // namespace

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not expanded again: "aba" with "a" to "aa" becomes "aabaa" and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Invalid UTF-8 is written as the replacement character; the library's default handler would throw
// on it.
std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void SendJson(httplib::Response& res, const Json& value, int status) {
  res.status = status;
  res.set_content(Dump(value), "application/json; charset=utf-8");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, Json{{"ok", false}, {"message", MaskPasswords(message)}}, status);
}

std::optional<int64_t> CodeOf(const std::string& text) {
  // At most 18 digits: 999999999999999999 fits in int64_t, so stoll cannot overflow. Empty text, a
  // sign or a space gives no code.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

ResultFile::~ResultFile() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove(os::PathFromUtf8(path), error);
}

void Job::Progress(const std::string& what, std::size_t done_now, std::size_t total_now) {
  const std::lock_guard<std::mutex> lock(mutex);
  progress = stage + what;
  done = done_now;
  total = total_now;
}

void Job::Finish(const char* end_state, const std::string& end_message) {
  const std::lock_guard<std::mutex> lock(mutex);
  state = end_state;
  message = MaskPasswords(app::OneLine(end_message));
}

Json Job::Status() {
  const std::lock_guard<std::mutex> lock(mutex);
  Json status{{"ok", true},           {"kind", kind},   {"state", state},
              {"progress", progress}, {"done", done},   {"total", total},
              {"message", message},   {"lines", lines}, {"warnings", warnings}};
  if (result) {
    status["result"] = "/api/jobs/" + id + "/result";
    status["name"] = result->download_name;
    status["preview"] = result->preview;
    status["pages"] = result->pages.size();
  }
  return status;
}

WriteTurn::WriteTurn(std::atomic<bool>& flag) : flag_(flag) {
  bool expected = false;
  taken = flag_.compare_exchange_strong(expected, true);
}

WriteTurn::~WriteTurn() {
  // Only the holder clears the flag; otherwise a refused caller, on leaving, would end the turn of
  // the one still writing.
  if (taken) flag_ = false;
}

void JobTable::StopAll() {
  std::map<std::string, std::shared_ptr<Job>> jobs;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The table is emptied under the lock but the joins run outside it, so lookups are not blocked
    // while jobs wind down.
    jobs.swap(jobs_);
    order_.clear();
  }
  // All are told to stop before the first join, so they wind down together and not one after
  // another.
  for (auto& [id, job] : jobs) job->cancel = true;
  for (auto& [id, job] : jobs) {
    if (job->thread.joinable()) job->thread.join();
  }
}

std::shared_ptr<Job> JobTable::New(const char* kind) {
  auto job = std::make_shared<Job>();
  job->id = Hex(os::RandomBytes(8));
  job->kind = kind;
  const std::lock_guard<std::mutex> lock(mutex_);
  // The oldest finished jobs go, with their results, so that a long session keeps few files.
  while (jobs_.size() >= kMaxJobsKept) {
    auto oldest = order_.begin();
    for (; oldest != order_.end(); ++oldest) {
      const std::shared_ptr<Job>& each = jobs_.at(*oldest);
      const std::lock_guard<std::mutex> job_lock(each->mutex);
      if (each->state != "running") break;
    }
    // With every kept job still running nothing is evicted, and the table grows past the limit.
    if (oldest == order_.end()) break;
    std::shared_ptr<Job> gone = jobs_.at(*oldest);
    jobs_.erase(*oldest);
    order_.erase(oldest);
    // This job has left "running", so its thread is at its end and the wait is short. Destroying a
    // joinable thread would terminate the program.
    if (gone->thread.joinable()) gone->thread.join();
  }
  jobs_.emplace(job->id, job);
  order_.push_back(job->id);
  return job;
}

std::shared_ptr<Job> JobTable::Find(const std::string& id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = jobs_.find(id);
  return found == jobs_.end() ? nullptr : found->second;
}

namespace {

// One page of a preview: the document's head, the page's block, the document's end.
void SendPage(const ResultFile& result, std::FILE* in, const std::string& number,
              httplib::Response& res) {
  const std::optional<int64_t> page = CodeOf(number);
  if (!page || *page < 1 || static_cast<uint64_t>(*page) > result.pages.size()) {
    return SendError(res, 404, "página não encontrada");
  }
  const auto index = static_cast<std::size_t>(*page - 1);
  const uint64_t begin = result.pages[index];
  // A page ends where the next begins, the last one at the body's end. With pages at 500, 1500 and
  // 2600 and body_end 4000, page 2 is bytes 0 to 500 plus 1500 to 2600, and page 3 takes 2600 to
  // 4000.
  const uint64_t end = index + 1 < result.pages.size() ? result.pages[index + 1] : result.body_end;
  const auto read = [in](uint64_t from, uint64_t to) {
    std::string bytes(static_cast<std::size_t>(to - from), '\0');
    if (!os::SeekFile(in, from) ||
        std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) {
      throw Exception("não foi possível ler o arquivo temporário");
    }
    return bytes;
  };
  res.set_header("Content-Security-Policy", kPreviewPolicy);
  res.set_content(read(0, result.pages[0]) + read(begin, end) + "</body>\n</html>\n",
                  result.content_type);
}

}  // namespace

void SendResult(const std::shared_ptr<Job>& job, const httplib::Request& req,
                httplib::Response& res) {
  std::shared_ptr<ResultFile> result;
  if (job) {
    const std::lock_guard<std::mutex> lock(job->mutex);
    result = job->result;
  }
  if (!result) return SendError(res, 404, "resultado não encontrado");
  std::FILE* file = os::OpenFile(result->path, "rb");
  if (file == nullptr) return SendError(res, 404, "resultado não encontrado");
  // Shared, because the content provider must be copyable; the last copy closes the file.
  std::shared_ptr<std::FILE> stream(file, [](std::FILE* f) { std::fclose(f); });
  std::error_code error;
  const auto size = std::filesystem::file_size(os::PathFromUtf8(result->path), error);
  if (error) return SendError(res, 404, "resultado não encontrado");
  const bool download = req.get_param_value("download") == "1" || !result->preview;
  if (!download && req.has_param("page") && !result->pages.empty()) {
    return SendPage(*result, stream.get(), req.get_param_value("page"), res);
  }
  if (download) {
    res.set_header("Content-Disposition", "attachment; filename=\"" + result->download_name + "\"");
  } else {
    res.set_header("Content-Security-Policy", kPreviewPolicy);
  }
  // The provider runs after this method returns. Its captured result keeps the file from being
  // deleted if the job is evicted during the download, and each call sends at most 64 KB from the
  // offset asked.
  res.set_content_provider(
      static_cast<std::size_t>(size), result->content_type,
      [stream, result](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buffer[65536];
        if (!os::SeekFile(stream.get(), offset)) return false;
        const std::size_t want = std::min(length, sizeof buffer);
        const std::size_t got = std::fread(buffer, 1, want, stream.get());
        if (got == 0) return false;
        return sink.write(buffer, got);
      });
}

void IndexPages(ResultFile& result) {
  std::FILE* in = os::OpenFile(result.path, "rb");
  if (in == nullptr) throw Exception("não foi possível ler o arquivo temporário");
  static constexpr std::string_view kPage = "\n<div class=\"page\"";
  static constexpr std::string_view kBodyEnd = "\n</body>";
  std::string window;  // the end of the previous block (less than a mark), then this block
  uint64_t window_start = 0;
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    window.append(buffer, got);
    for (std::size_t at = window.find(kPage); at != std::string::npos;
         at = window.find(kPage, at + 1)) {
      result.pages.push_back(window_start + at + 1);
    }
    const std::size_t end = window.find(kBodyEnd);
    if (end != std::string::npos) result.body_end = window_start + end + 1;
    // One byte short of the mark: a mark that ends this block was found here, not again next.
    const std::size_t keep = std::min(window.size(), kPage.size() - 1);
    // window_start stays the file offset of window[0]. After a first block of 65536 bytes, 17 are
    // kept and it becomes 65519; a mark split at 65530 is then found at index 11, and its page
    // starts at 65519 + 11 + 1 = 65531, past the newline.
    window_start += window.size() - keep;
    window.erase(0, window.size() - keep);
  }
  std::fclose(in);
  // Without the body's end the last page has no limit, so the index is dropped and SendResult
  // serves the whole file.
  if (result.body_end == 0 && !result.pages.empty()) result.pages.clear();
}

}  // namespace krw::serve
