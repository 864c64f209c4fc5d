// The replay of a print: once the page count is known, the spooled pages are played back
// through the renderer of the chosen format, on the print's thread or, a chunk of pages at a
// time, on page workers whose output is written in page order.

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/render/layout.h"
#if defined(KRW_WITH_PDF)
#include "output/pdf/true_type.h"
#endif
#include "print/threads.h"
#include "text/utf8.h"

namespace krw::render {

std::string RenderSink::Layout::IssuedText() const {
  return FormatDateTime(settings.date_order == FormatSettings::DateOrder::kMonthDayYear
                            ? "mm/dd/yyyy hh:nn"
                            : "dd/mm/yyyy hh:nn",
                        options.issued, settings);
}

// The text of a value the host fills in, into `text`.
void RenderSink::Layout::HostText(HostValue value, const HeaderParty& page_company,
                                  const HeaderParty& page_estab,
                                  const std::string& page_responsible, int page, int page_count,
                                  const std::string& issued, std::string& text) const {
  switch (value) {
    case HostValue::kTitle:
      text.assign(def.title);
      return;
    case HostValue::kCompany:
      text.assign(page_company.text);
      return;
    case HostValue::kCompanyId:
      text.assign(page_company.id);
      return;
    case HostValue::kEstab:
      text.assign(page_estab.text);
      return;
    case HostValue::kEstabId:
      text.assign(page_estab.id);
      return;
    case HostValue::kIssued:
      text.assign(issued);
      return;
    case HostValue::kPage:
      text.assign("Página ")
          .append(std::to_string(page))
          .append(" de ")
          .append(std::to_string(page_count));
      return;
    case HostValue::kResponsible:
      text.assign(page_responsible);
      return;
    case HostValue::kAccountant:
      text.assign(def.signatures.accountant);
      return;
    case HostValue::kDigitalSignature:
      text.assign(options.signed_by);
      return;
    case HostValue::kUnit:
    case HostValue::kUnitDescription:
    case HostValue::kUnitContract:
      break;  // parameters the host sets (UnitShown)
    case HostValue::kSummaryGroup:
    case HostValue::kSummaryBlock:
    case HostValue::kSummaryLines:
    case HostValue::kSummaryValue:
    case HostValue::kSummaryBase:
    case HostValue::kSummaryPis:
    case HostValue::kSummaryCofins:
      break;  // spooled with the summary's bands
  }
  text.clear();
}

// What a field shows: its caption, or its prefix and value (nothing when the value is empty).
std::string_view RenderSink::Layout::FieldText(const Field& field, std::string_view value,
                                               std::string& scratch) {
  if (field.source == Source::kText) return field.text;
  if (value.empty() || field.text.empty()) return value;
  scratch.assign(field.text).append(value);
  return scratch;
}

// The text a field prints: its value through the field's mask, after its prefix, with the
// characters no output can show replaced; a text wider than the column is counted.
std::string_view RenderSink::Layout::Shown(const Field& field, std::string_view value,
                                           Replay& r) const {
  if (field.mask != Mask::kPlain && !value.empty() && field.source != Source::kText) {
    r.masked = field.mask == Mask::kCpfCnpj ? FormatCpfCnpj(value)
                                            : FormatDateText(value, settings.date_separator);
    value = r.masked;
  }
  const std::string_view shown = text::PrintableUtf8(FieldText(field, value, r.text), r.clean);
  if (shown.size() > static_cast<std::size_t>(field.width) &&
      CodePointCount(shown) > static_cast<std::size_t>(field.width)) {
    ++r.overflows[&field];
  }
  return shown;
}

std::unique_ptr<Renderer> RenderSink::Layout::MakeRenderer(std::FILE* to) const {
  switch (options.format) {
    case OutputFormat::kText:
      return MakeTextRenderer(to, settings.decimal_separator);
    case OutputFormat::kHtml:
      return MakeHtmlRenderer(to, settings.decimal_separator);
    case OutputFormat::kPdf:
      break;
  }
#if defined(KRW_WITH_PDF)
  PdfOptions pdf;
  pdf.archive = options.pdfa || def.pdfa;
  pdf.fallback_families = def.page.fallback_families;
  // A family the definition names is looked up as its main one is: one it lacks is the line
  // "fonte não encontrada" (the lookup is the process's cache, so this costs nothing later).
  if (def.page.fallback_families_named) {
    for (const std::string& family : def.page.fallback_families) FindFontFamily(family);
  }
  pdf.signer = options.signer;
  return MakePdfRenderer(to, settings.decimal_separator, options.page_workers, std::move(pdf));
#else
  throw Exception("o formato 'pdf' não está disponível nesta compilação do krw");
#endif
}

// Renders the records of `in` (whole pages) through `renderer`; `page` is the number of the
// page before them, and becomes that of the last. `page_done(page)` follows each page's end.
template <typename Records, typename PageDone>
void RenderSink::Layout::ReplayPages(Records& in, Renderer& renderer, int& page,
                                     const std::string& issued, Replay& r,
                                     PageDone page_done) const {
  bool begun = false;
  std::string_view value;
  while (!in.AtEnd()) {
    const uint8_t kind = in.GetByte();
    if (kind == kPageRecord) {
      if (begun) {
        renderer.EndPage();
        page_done(page);
      }
      begun = true;
      renderer.BeginPage(++page);
      in.GetText(r.company.text);
      in.GetText(r.company.id);
      in.GetText(r.estab.text);
      in.GetText(r.estab.id);
      in.GetText(r.responsible);
      for (const Rule& rule : def.header.rules) {
        renderer.DrawRule(rule, 0, def.header.lines > 0);
      }
      for (const Field& field : def.header.fields) {
        if (field.source == Source::kParam) {
          value = in.ViewText(r.spooled);
        } else if (field.source == Source::kValue) {
          HostText(field.value, r.company, r.estab, r.responsible, page, pages, issued, r.host);
          value = r.host;
        }
        renderer.Text(field, 0, Shown(field, value, r));
      }
    } else if (kind == kBandRecord && begun) {
      const uint64_t section = in.GetNumber();
      const int top = def.header.lines + static_cast<int>(in.GetNumber());
      const Band* summary_band =
          section > static_cast<uint64_t>(closing_section) ? SummaryBand(section) : nullptr;
      if ((section > static_cast<uint64_t>(closing_section) && summary_band == nullptr) ||
          (section < static_cast<uint64_t>(closing_section) && sections[section] == nullptr)) {
        throw Exception("arquivo temporário da impressão inválido");
      }
      const Band& band = summary_band != nullptr ? *summary_band
                         : section == static_cast<uint64_t>(closing_section)
                             ? *closing
                             : *sections[static_cast<std::size_t>(section)];
      for (const Rule& rule : band.rules) renderer.DrawRule(rule, top, band.lines > 0);
      for (const Field& field : band.fields) {
        if (field.source == Source::kParam ||
            (field.source == Source::kValue && IsSummaryValue(field.value))) {
          value = in.ViewText(r.spooled);
        } else if (field.source == Source::kValue) {
          HostText(field.value, r.company, r.estab, r.responsible, page, pages, issued, r.host);
          value = r.host;
        }
        renderer.Text(field, top, Shown(field, value, r));
      }
    } else if (kind == kNoDataRecord && begun) {
      Field message;
      message.source = Source::kText;
      message.width = def.page.columns;
      renderer.Text(message, def.header.lines, text::PrintableUtf8(def.no_data, r.clean));
    } else {
      throw Exception("arquivo temporário da impressão inválido");
    }
  }
  if (begun) {
    renderer.EndPage();
    page_done(page);
  }
}

void RenderSink::Layout::Progress(int page) const {
  if (options.progress != nullptr) options.progress(options.progress_context, page, pages);
}

void RenderSink::Layout::Render() {
  const std::unique_ptr<Renderer> renderer = MakeRenderer(out);
  spool_end = spool.Position();
  spool.Rewind();
  renderer->BeginDocument(def, pages);
  const std::string issued = IssuedText();
  Replay replay;
  if (!ReplayInParallel(*renderer, issued, replay)) {
    int page = 0;
    ReplayPages(spool, *renderer, page, issued, replay, [this](int done) { Progress(done); });
  }
  for (const auto& [field, lines] : replay.overflows) overflows[field] += lines;
  info.title = def.title;
  renderer->Describe(info);
  renderer->EndDocument();
}

// Pages of the spool rendered by page workers, kPagesPerChunk at a time, each worker its own
// renderer writing into memory; the print's thread reads the chunks from the spool ahead of
// them, at most two for each worker, and writes their output in page order. False, having
// done nothing, where there are no workers for it.
//
// The workers, unless the options give their number: one for each processor from two on (the
// print's thread mostly waits for them meanwhile), none with one processor (the pages are then
// replayed on the print's thread, as they always were), none while the other prints in progress
// leave fewer than four processors for each, and at most kMaxWorkers (print::WorkersBeside).
bool RenderSink::Layout::ReplayInParallel(Renderer& renderer, const std::string& issued,
                                          Replay& replay) {
  if (chunk_starts.size() < 2 || chunk_starts.front() != 0) {
    return false;
  }
  const unsigned allowed = options.page_workers < 0 ? print::WorkersBeside(2, kMaxWorkers)
                                                    : static_cast<unsigned>(options.page_workers);
  const unsigned wanted = std::min(allowed, static_cast<unsigned>(chunk_starts.size()));
  if (wanted == 0) return false;

  struct Chunk {
    int first_page = 0;  // the page before the chunk's
    int last_page = 0;
    // The chunk's records, read from the spool into storage of `room` bytes (cleared only
    // when it grows, where a string would be cleared before each read), and its rendered
    // pages.
    std::unique_ptr<char[]> input;
    std::size_t room = 0, size = 0;
    std::string output;
    print::WorkerPool::Ticket rendered;
  };
  struct Worker {
    std::unique_ptr<Renderer> renderer;
    Replay replay;
  };
  std::vector<Chunk> chunks_read;
  std::vector<Worker> workers;
  // After what its jobs use: it goes first, dropping the jobs not started and waiting for the
  // running ones, however the replay ends.
  print::WorkerPool pool(wanted);
  if (pool.Threads() == 0) return false;  // then the print's thread replays the pages itself
  const std::size_t ring = 2 * static_cast<std::size_t>(pool.Threads());
  chunks_read.resize(ring);
  workers.resize(pool.Threads());
  std::string discard;
  for (Worker& worker : workers) {
    worker.renderer = MakeRenderer(nullptr);
    worker.renderer->BeginDocument(def, pages);
    worker.renderer->TakeOutput(discard);
  }

  const std::size_t chunks = chunk_starts.size();
  std::size_t read = 0;
  for (std::size_t written = 0; written < chunks; ++written) {
    for (; read < chunks && read - written < ring; ++read) {
      Chunk& chunk = chunks_read[read % ring];
      const uint64_t end = read + 1 < chunks ? chunk_starts[read + 1] : spool_end;
      chunk.size = static_cast<std::size_t>(end - chunk_starts[read]);
      if (chunk.size > chunk.room) {
        chunk.room = std::max(chunk.size, 2 * chunk.room);
        chunk.input = std::make_unique<char[]>(chunk.room);
      }
      spool.GetBytes(chunk.input.get(), chunk.size);
      chunk.first_page = static_cast<int>(read) * kPagesPerChunk;
      chunk.last_page = std::min(chunk.first_page + kPagesPerChunk, pages);
      chunk.rendered = pool.Post([this, &chunk, &workers, &issued](unsigned w) {
        Worker& worker = workers[w];
        SpooledRecords in(std::string_view(chunk.input.get(), chunk.size));
        int page = chunk.first_page;
        ReplayPages(in, *worker.renderer, page, issued, worker.replay, [](int) {});
        if (page != chunk.last_page) throw Exception("arquivo temporário da impressão inválido");
        worker.renderer->TakeOutput(chunk.output);
      });
    }
    Chunk& chunk = chunks_read[written % ring];
    chunk.rendered.Wait();
    renderer.Append(chunk.output);
    for (int page = chunk.first_page + 1; page <= chunk.last_page; ++page) Progress(page);
  }
  for (const Worker& worker : workers) {
    for (const auto& [field, lines] : worker.replay.overflows) replay.overflows[field] += lines;
  }
  return true;
}

}  // namespace krw::render
