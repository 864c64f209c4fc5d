// Prints as jobs: the statement in any format to a result file in the private folder, or one file
// per company in a ZIP, with the rows' and pages' progress, stopped when cancelled.

#include "krw/host/os.h"
#include "krw/host/zip_writer.h"
#include "krw/platform.h"
#include "server_parts.h"

namespace krw::serve {

namespace {

// Runs each print on its own thread and leaves the outcome in the Job that the request threads
// read. A request is checked first, then gets a job id at once while the thread opens its own
// connection and prints. The printer calls back with rows and pages, and the row callback is also
// where a cancellation interrupts the work by throwing. The result file is handed to the job only
// when complete; on any earlier exit its owner deletes it.
void OnRows(void* context, std::size_t done, std::size_t total) {
  Job& job = *static_cast<Job*>(context);
  job.Progress("unidades", done, total);
  // Raised inside the print's walk: the print stops and releases everything, as on any
  // failure of a host call.
  if (job.cancel) throw Cancelled("impressão cancelada");
}

void OnPages(void* context, int page, int pages) {
  static_cast<Job*>(context)->Progress("páginas", static_cast<std::size_t>(page),
                                       static_cast<std::size_t>(pages));
}

// Prints to the file `path`; returns the sections printed.
int PrintTo(Job& job, const app::Printer& printer, const std::vector<GivenParameter>& params,
            const std::string& path, std::vector<std::string>& warnings) {
  std::FILE* out = os::OpenFile(path, "wb");
  if (out == nullptr) throw Exception("não foi possível gravar o arquivo temporário");
  int sections = 0;
  try {
    sections = printer.Print(params, out, path, &OnPages, &job, &warnings);
  } catch (...) {
    std::fclose(out);
    throw;
  }
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here first.
  if (std::fclose(out) != 0) throw Exception("não foi possível gravar o arquivo temporário");
  return sections;
}

}  // namespace

void Server::StartPrint(const Json& body, httplib::Response& res) {
  const auto format_name = body.find("format");
  const app::FormatRow* format = format_name != body.end() && format_name->is_string()
                                     ? app::FormatNamed(format_name->get<std::string>())
                                     : nullptr;
  // Checked before a job is made, so a refused request takes no place in the table. The trace
  // format exists in the format table but is not offered here.
  if (format == nullptr || format->format == app::Format::kTrace) {
    return SendError(res, 400, "formato inválido");
  }
  std::vector<GivenParameter> taken;
  Json refused;
  if (!Intake(body, refused, &taken)) return SendJson(res, refused);
  const auto split = body.find("split");
  const bool each_company = split != body.end() && split->is_boolean() && split->get<bool>();
  const std::shared_ptr<Job> job = jobs_.New("print");
  const app::FormatRow row = *format;
  // The thread outlives the request: it holds the Job by shared pointer and has its own copies of
  // the format row and the parameters.
  job->thread = std::thread(
      [this, job, row, taken, each_company] { RunPrint(*job, row, taken, each_company); });
  SendJson(res, Json{{"ok", true}, {"job", job->id}});
}

// One print to the job's result file; or, `each_company`, one complete file per company of the
// selection (as `krw print --split empresa` writes them) in one ZIP.
void Server::RunPrint(Job& job, const app::FormatRow& format,
                      const std::vector<GivenParameter>& taken, bool each_company) {
  // Owned locally until the end: an exception destroys it, and with it the partial file.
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
  // A format newly let through by StartPrint needs an entry in kTypes, since at() throws for a
  // missing one and this line runs before the try.
  result->content_type = each_company ? "application/zip" : kTypes.at(format.format);
  try {
    SetCurrentFormatSettings(PtBrSettings());
    const std::unique_ptr<HostConnection> connection = OpenConnection(options_.db);
    const app::CurrentConnectionScope scope(connection.get());
    SetProgressCallback(&OnRows, &job);
    // Declared after the connection and its scope, so it is destroyed before them: the callback is
    // cleared first, on success and on failure alike.
    struct Unset {
      ~Unset() { SetProgressCallback(nullptr, nullptr); }
    } unset;
    const NameTable names = ReadNames(*connection);
    const app::Printer printer{library_,         definition_, format.format, names,
                               app::IssueDate(), false,       nullptr,       {}};
    std::vector<std::string> warnings;
    if (each_company) {
      PrintEachCompany(job, printer, *connection, format, taken, result->path, warnings);
    } else {
      PrintTo(job, printer, taken, result->path, warnings);
    }
    // Catches a cancellation that came after the last row callback, when nothing in the print
    // would have noticed it.
    if (job.cancel) throw Cancelled("impressão cancelada");
    if (result->preview) IndexPages(*result);
    // Warnings, result and state change under one lock, so Status never reports "done" without its
    // result. The lock comes last because Finish and Progress take the same mutex.
    const std::lock_guard<std::mutex> lock(job.mutex);
    job.warnings = std::move(warnings);
    job.result = std::move(result);
    job.state = "done";
  } catch (const Cancelled& e) {
    job.Finish("cancelled", e.what());
  } catch (const std::exception& e) {
    job.Finish("failed", e.what());
  }
}

void Server::PrintEachCompany(Job& job, const app::Printer& printer, HostConnection& connection,
                              const app::FormatRow& format,
                              const std::vector<GivenParameter>& taken, const std::string& path,
                              std::vector<std::string>& warnings) {
  std::string filter;
  for (const GivenParameter& parameter : taken) {
    // The selection picks the companies here; below, the same parameter is replaced by one code at
    // a time.
    if (parameter.name == "pCodigoEmpresa") filter = Trim(parameter.value);
  }
  const std::vector<int64_t> companies = app::CompaniesOf(connection, filter);
  std::FILE* out = os::OpenFile(path, "wb");
  if (out == nullptr) throw Exception("não foi possível gravar o arquivo temporário");
  // One part file serves all companies in turn: opening it with "wb" empties it, so nothing of a
  // longer previous print remains.
  const std::string part =
      os::JoinPath(folder_, "print-" + job.id + "-part" + format.extensions[0]);
  const ResultFile part_file{part, "", "", false, {}, 0};  // removed on every path
  try {
    // Lives inside the try, so the writer is gone before the handler closes the file under it.
    zip::ZipWriter zip(out);
    for (std::size_t i = 0; i < companies.size(); ++i) {
      {
        const std::lock_guard<std::mutex> lock(job.mutex);
        // Progress puts this in front of its own text, as in "empresa 2 de 5, unidades".
        job.stage =
            "empresa " + std::to_string(i + 1) + " de " + std::to_string(companies.size()) + ", ";
      }
      std::vector<GivenParameter> params = taken;
      for (GivenParameter& parameter : params) {
        if (parameter.name == "pCodigoEmpresa") parameter.value = std::to_string(companies[i]);
      }
      // A company with no printed section gets no entry in the ZIP.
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

}  // namespace krw::serve
