// The rendering sink: keeps the parameter values, places the printed sections into pages, spools
// the laid-out pages to a temporary file and, once the page count is known, replays them through
// the renderer of the chosen format.

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "data/parallel_reads.h"
#include "krw/host/os.h"
#include "krw/host/render_sink.h"
#include "output/company_summary.h"
#include "output/render/call_tape.h"
#include "output/render/renderer.h"
#include "output/render/spool.h"
#include "output/render/value_slots.h"
#include "text/utf8.h"

namespace krw::render {
namespace {

constexpr uint8_t kPageRecord = 'P';
constexpr uint8_t kBandRecord = 'B';
constexpr uint8_t kNoDataRecord = 'N';

// The calls recorded on the tape of a print laid out on its own thread.
constexpr uint8_t kCallValue = 'V';
constexpr uint8_t kCallSection = 'S';
constexpr uint8_t kCallCompany = 'C';
constexpr uint8_t kCallEstab = 'E';
constexpr uint8_t kCallEndOfPage = 'P';
constexpr uint8_t kCallUnit = 'U';

// A band waiting to be placed, with the values its parameter fields show.
struct Placement {
  int section;
  const Band* band;
  std::vector<std::string> values;
};

// What a page header shows of its company or establishment.
struct HeaderParty {
  std::string text;  // "code - name", or the code
  std::string id;    // CNPJ, formatted; empty when unknown
};

}  // namespace

// The print as it is laid out: the values the report set, the pages placed so far (spooled), the
// bands waiting to go on a page together, and the page header's company and establishment.
struct RenderSink::Layout {
  // What the print's thread reads at every call, on a cache line of its own: the layout thread
  // writes the rest of the layout all the time, and a line shared with it would go back and
  // forth between their processors at every call.
  struct alignas(64) Front {
    const Band* const* sections = nullptr;  // by number; null where the definition has none
    std::size_t section_count = 0;
    CallTape* tape = nullptr;  // beside's, while it plays
    bool decided = false;      // whether the calls go to a layout thread is decided
  };
  Front front;

  Definition def;
  std::FILE* out;
  RenderOptions options;
  const FormatSettings settings;
  std::vector<const Band*> sections;  // by number; null where the definition has none
  // The slots of the parameters each section's fields show, in the fields' order: what a band
  // spools, without going through its captions and host values.
  std::vector<std::vector<std::size_t>> section_slots;  // by number
  // The number the spool gives the closing band: one past the last section's.
  int closing_section = 0;
  ValueSlots slots;
  std::vector<std::string> values;  // by slot of a shown parameter
  // The sums of the company's printed lines, placed as its summary before its closing band;
  // followed only when the definition has a summary.
  bool summary_on = false;
  output::CompanySummary summary{settings};
  int body_lines = 0;

  Spool spool{options.spool_folder};
  bool page_open = false;
  int used = 0;  // lines of the open page's body in use
  int pages = 0;
  // The bands waiting to be placed are the first `pending_count`; the placements after them
  // are kept for their strings' storage.
  std::vector<Placement> pending;
  std::size_t pending_count = 0;
  int pending_lines = 0;
  Placement repeat{0, nullptr, {}};  // the band repeated on the next pages, when `has_repeat`
  bool has_repeat = false;

  // The page header's company and establishment, and what the name table says of them.
  int company = 0;
  bool has_company = false;
  std::string estab;
  HeaderParty company_party, estab_party;
  // A section has been placed since the last closing band.
  bool bands_since_closing = false;
  std::map<int, HeaderParty> companies;
  std::map<std::pair<int, std::string>, HeaderParty> estabs;

  DocumentInfo info;
  std::vector<std::string> authors;  // the companies of the pages, first kAuthors of them
  bool authors_cut = false;          // more companies than those

  // Fields whose text was wider than their column, with the number of lines it happened on.
  std::map<const Field*, int> overflows;

  // Pages are replayed kPagesPerChunk at a time: where each chunk's first page starts in the
  // spool, and where the spool ends.
  static constexpr int kPagesPerChunk = 16;
  static constexpr unsigned kMaxWorkers = 16;
  std::vector<uint64_t> chunk_starts;
  uint64_t spool_end = 0;

  Layout(Definition d, std::FILE* o, RenderOptions opt)
      : def(std::move(d)),
        out(o),
        options(opt),
        settings(opt.settings != nullptr ? *opt.settings : CurrentFormatSettings()),
        slots(def.shown_parameters) {
    for (const auto& [number, band] : def.sections) {
      if (number >= static_cast<int>(sections.size())) sections.resize(number + 1, nullptr);
      sections[number] = &band;
    }
    closing_section = static_cast<int>(sections.size());
    front.sections = sections.data();
    front.section_count = sections.size();
    section_slots.resize(sections.size());
    for (std::size_t number = 0; number < sections.size(); ++number) {
      if (sections[number] == nullptr) continue;
      for (const Field& field : sections[number]->fields) {
        if (field.source == Source::kParam) {
          section_slots[number].push_back(static_cast<std::size_t>(field.slot));
        }
      }
    }
    values.resize(def.shown_parameters.size());
    summary_on = def.summary.present;
    body_lines = def.page.LinesPerPage() - def.header.lines;
    if (options.issued == 0) options.issued = os::LocalNow();
  }

  // Copies the values `band` shows into `placement`, reusing its strings.
  void Snapshot(Placement& placement, int section, const Band* band) const {
    placement.section = section;
    placement.band = band;
    std::size_t count = 0;
    for (const Field& field : band->fields) {
      if (field.source != Source::kParam) continue;
      if (count == placement.values.size()) placement.values.emplace_back();
      placement.values[count++].assign(values[field.slot]);
    }
    placement.values.resize(count);
  }

  void WriteBand(const Placement& placement) {
    bands_since_closing = placement.section != closing_section;
    spool.PutByte(kBandRecord);
    spool.PutNumber(static_cast<uint64_t>(placement.section));
    spool.PutNumber(static_cast<uint64_t>(used));
    for (const std::string& value : placement.values) spool.PutText(value);
    used += placement.band->lines;
    if (placement.band->repeat) {
      if (&placement != &repeat) CopyPlacement(repeat, placement);
      has_repeat = true;
    }
    if (placement.band->end_repeat) has_repeat = false;
  }

  // Copies a placement into `to`, reusing its strings.
  static void CopyPlacement(Placement& to, const Placement& from) {
    to.section = from.section;
    to.band = from.band;
    to.values.resize(from.values.size());
    for (std::size_t i = 0; i < from.values.size(); ++i) to.values[i].assign(from.values[i]);
  }

  // Gathers the document's subject and authors as pages open.
  void Describe() {
    if (pages == 1) {
      std::string scratch;
      for (const Field& field : def.header.fields) {
        if (field.source != Source::kParam) continue;
        const std::string_view text = FieldText(field, values[field.slot], scratch);
        if (text.empty()) continue;
        if (!info.subject.empty()) info.subject += "; ";
        std::string clean;
        info.subject.append(text::PrintableUtf8(text, clean));
      }
    }
    const std::string& shown = company_party.text;
    if (shown.empty()) return;
    for (const std::string& author : authors) {
      if (author == shown) return;
    }
    constexpr std::size_t kAuthors = 3;
    if (authors.size() == kAuthors) {
      if (!authors_cut) info.author += "; …";
      authors_cut = true;
      return;
    }
    authors.push_back(shown);
    if (!info.author.empty()) info.author += "; ";
    // The names come from the database: the metadata gets them as the pages show them.
    std::string clean;
    info.author.append(text::PrintableUtf8(shown, clean));
  }

  void OpenPage(bool automatic, bool group_repeats) {
    if (pages % kPagesPerChunk == 0) chunk_starts.push_back(spool.Position());
    ++pages;
    Describe();
    page_open = true;
    used = 0;
    spool.PutByte(kPageRecord);
    spool.PutText(company_party.text);
    spool.PutText(company_party.id);
    spool.PutText(estab_party.text);
    spool.PutText(estab_party.id);
    spool.PutText(has_company ? def.signatures.ResponsibleOf(company) : def.signatures.responsible);
    for (const Field& field : def.header.fields) {
      if (field.source == Source::kParam) spool.PutText(values[field.slot]);
    }
    if (automatic && has_repeat && !group_repeats) WriteBand(repeat);
  }

  // Places bands that go on one page together when they fit on one.
  void PlaceTogether(const Placement* group, std::size_t count, int lines) {
    bool group_repeats = false;
    for (std::size_t i = 0; i < count; ++i) group_repeats = group_repeats || group[i].band->repeat;
    if (!page_open) {
      OpenPage(false, group_repeats);
    } else if (used > 0 && used + lines > body_lines) {
      OpenPage(true, group_repeats);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (used > 0 && used + group[i].band->lines > body_lines) OpenPage(true, group_repeats);
      WriteBand(group[i]);
    }
  }

  // Places a band that waits for none, writing the values it shows from where they are set:
  // PlaceTogether with a group of this band alone, without the copy.
  void PlaceAlone(int section, const Band* band) {
    if (!page_open) {
      OpenPage(false, band->repeat);
    } else if (used > 0 && used + band->lines > body_lines) {
      OpenPage(true, band->repeat);
    }
    if (used > 0 && used + band->lines > body_lines) OpenPage(true, band->repeat);
    bands_since_closing = true;
    spool.PutByte(kBandRecord);
    spool.PutNumber(static_cast<uint64_t>(section));
    spool.PutNumber(static_cast<uint64_t>(used));
    for (const std::size_t slot : section_slots[static_cast<std::size_t>(section)]) {
      spool.PutText(values[slot]);
    }
    used += band->lines;
    if (band->repeat) {
      Snapshot(repeat, section, band);
      has_repeat = true;
    }
    if (band->end_repeat) has_repeat = false;
  }

  // Places the closing band (the signatures) under what has been placed since the last one, on
  // its page when it fits, else on a page of its own under the same page header.
  void PlaceClosing() {
    if (!bands_since_closing) {
      summary.Clear();
      return;
    }
    PlaceSummary();
    if (def.closing.lines == 0 && def.closing.fields.empty()) return;
    FlushPending();
    has_repeat = false;
    Placement closing{0, nullptr, {}};
    Snapshot(closing, closing_section, &def.closing);
    PlaceTogether(&closing, 1, def.closing.lines);
  }

  // The spool's numbers of the summary's bands: after the closing band's.
  int SummarySection(const Band* band) const {
    const Definition::Summary& sum = def.summary;
    return closing_section + (band == &sum.title ? 1 : band == &sum.group ? 2 : 3);
  }
  const Band* SummaryBand(uint64_t section) const {
    const Definition::Summary& sum = def.summary;
    switch (section - static_cast<uint64_t>(closing_section)) {
      case 1:
        return &sum.title;
      case 2:
        return &sum.group;
      case 3:
        return &sum.row;
      default:
        return nullptr;
    }
  }

  // The text a summary value shows for `group` and one of its blocks.
  std::string SummaryText(HostValue value, const output::SummaryGroup& group, int block) const {
    const output::BlockSums* sums =
        block >= 0 ? &group.blocks[static_cast<std::size_t>(block)] : nullptr;
    switch (value) {
      case HostValue::kSummaryGroup:
        switch (group.kind) {
          case output::GroupKind::kDevelopment:
            return group.name.empty() ? std::string("Empreendimento não informado")
                                      : "Empreendimento: " + group.name;
          case output::GroupKind::kEstab: {
            const auto found = estabs.find(std::make_pair(company, group.name));
            return "Total do estabelecimento " +
                   (found != estabs.end() ? found->second.text : group.name);
          }
          case output::GroupKind::kCompany:
            return "Total da empresa";
        }
        return std::string();
      case HostValue::kSummaryBlock:
        return block >= 0 ? output::SummaryBlockName(block) : "";
      case HostValue::kSummaryLines:
        return sums != nullptr ? std::to_string(sums->lines) : "";
      case HostValue::kSummaryValue:
        return sums != nullptr ? output::FormatCents(sums->value, settings) : "";
      case HostValue::kSummaryBase:
        return sums != nullptr ? output::FormatCents(sums->base, settings) : "";
      case HostValue::kSummaryPis:
        return sums != nullptr ? output::FormatCents(sums->pis, settings) : "";
      case HostValue::kSummaryCofins:
        return sums != nullptr ? output::FormatCents(sums->cofins, settings) : "";
      default:
        return std::string();
    }
  }

  // Places one of the summary's bands, with the texts its report parameters and summary values
  // show, keeping it with the next band when the definition says so.
  void PlaceSummaryBand(const Band& band, const output::SummaryGroup* group, int block) {
    if (band.lines == 0 && band.fields.empty() && band.rules.empty()) return;
    if (pending_count == pending.size()) pending.push_back(Placement{0, nullptr, {}});
    Placement& placement = pending[pending_count++];
    placement.section = SummarySection(&band);
    placement.band = &band;
    placement.values.clear();
    for (const Field& field : band.fields) {
      if (field.source == Source::kParam) {
        placement.values.push_back(values[static_cast<std::size_t>(field.slot)]);
      } else if (field.source == Source::kValue && IsSummaryValue(field.value)) {
        placement.values.push_back(group != nullptr ? SummaryText(field.value, *group, block)
                                                    : std::string());
      }
    }
    pending_lines += band.lines;
    if (!band.keep_with_next || pending_lines >= body_lines) FlushPending();
  }

  // The company's summary, under its last lines: the title, then each group with a row for
  // each block that printed lines.
  void PlaceSummary() {
    if (!summary_on || summary.Empty()) {
      summary.Clear();
      return;
    }
    FlushPending();
    has_repeat = false;
    const std::vector<output::SummaryGroup> groups = summary.Groups();
    summary.Clear();
    PlaceSummaryBand(def.summary.title, nullptr, -1);
    for (const output::SummaryGroup& group : groups) {
      PlaceSummaryBand(def.summary.group, &group, -1);
      for (int block = 0; block < output::kSummaryBlockCount; ++block) {
        if (group.blocks[static_cast<std::size_t>(block)].lines == 0) continue;
        PlaceSummaryBand(def.summary.row, &group, block);
      }
    }
    FlushPending();
  }

  void FlushPending() {
    if (pending_count == 0) return;
    PlaceTogether(pending.data(), pending_count, pending_lines);
    pending_count = 0;
    pending_lines = 0;
  }

  // What the page header shows of a code: "code - name" and the CNPJ formatted when the name
  // table has them, the code alone otherwise.
  static HeaderParty Shown(const std::string& code, const PartyName* name) {
    HeaderParty party{code, std::string()};
    if (name == nullptr) return party;
    if (!name->name.empty()) party.text = code + " - " + name->name;
    party.id = FormatCnpj(name->cnpj);
    return party;
  }

  void UpdateEstab() {
    if (estab.empty()) {
      estab_party = HeaderParty{};
      return;
    }
    const auto key = std::make_pair(has_company ? company : -1, estab);
    auto found = estabs.find(key);
    if (found == estabs.end()) {
      const PartyName* name =
          has_company && options.names != nullptr ? options.names->Estab(company, estab) : nullptr;
      found = estabs.emplace(key, Shown(estab, name)).first;
    }
    estab_party = found->second;
  }

  std::string IssuedText() const {
    return FormatDateTime(settings.date_order == FormatSettings::DateOrder::kMonthDayYear
                              ? "mm/dd/yyyy hh:nn"
                              : "dd/mm/yyyy hh:nn",
                          options.issued, settings);
  }

  // The text of a value the host fills in, into `text`.
  void HostText(HostValue value, const HeaderParty& page_company, const HeaderParty& page_estab,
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
  static std::string_view FieldText(const Field& field, std::string_view value,
                                    std::string& scratch) {
    if (field.source == Source::kText) return field.text;
    if (value.empty() || field.text.empty()) return value;
    scratch.assign(field.text).append(value);
    return scratch;
  }

  // What the replay of pages keeps aside: the page header's texts, scratch texts, and the fields
  // whose text was wider than their column. Each worker replaying pages has its own.
  struct Replay {
    HeaderParty company, estab;
    std::string responsible, host, spooled, text, clean, masked;
    std::map<const Field*, int> overflows;
  };

  // The text a field prints: its value through the field's mask, after its prefix, with the
  // characters no output can show replaced; a text wider than the column is counted.
  std::string_view Shown(const Field& field, std::string_view value, Replay& r) const {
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

  std::unique_ptr<Renderer> MakeRenderer(std::FILE* to) const {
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
    pdf.signer = options.signer;
    return MakePdfRenderer(to, settings.decimal_separator, options.page_workers, std::move(pdf));
#else
    throw Exception("o formato 'pdf' não está disponível nesta compilação do krw");
#endif
  }

  // Renders the records of `in` (whole pages) through `renderer`; `page` is the number of the
  // page before them, and becomes that of the last. `page_done(page)` follows each page's end.
  template <typename Records, typename PageDone>
  void ReplayPages(Records& in, Renderer& renderer, int& page, const std::string& issued, Replay& r,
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
                               ? def.closing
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

  void Progress(int page) const {
    if (options.progress != nullptr) options.progress(options.progress_context, page, pages);
  }

  void Render() {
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

  // The processors a print may give its page workers: none below three (the pages are then
  // replayed on the print's thread, as they always were), none while the other prints in
  // progress leave fewer than four processors for each, and at most kMaxWorkers.
  static unsigned PageWorkers() {
    const unsigned processors = data::ProcessorsBeside(3);
    if (processors == 0) return 0;
    const auto prints = static_cast<unsigned>(std::max(data::PrintsInProgress(), 1));
    return std::min(processors / prints - 1, kMaxWorkers);
  }

  // Pages of the spool rendered by workers, kPagesPerChunk at a time, each worker its own
  // renderer writing into memory; the print's thread reads the chunks from the spool ahead of
  // them, at most two for each worker, and writes their output in page order. False, having
  // done nothing, where there are no workers for it (the text and HTML formats only).
  bool ReplayInParallel(Renderer& renderer, const std::string& issued, Replay& replay) {
    if (options.format == OutputFormat::kPdf || chunk_starts.size() < 2 ||
        chunk_starts.front() != 0) {
      return false;
    }
    const unsigned allowed =
        options.page_workers < 0 ? PageWorkers() : static_cast<unsigned>(options.page_workers);
    const unsigned wanted = std::min(allowed, static_cast<unsigned>(chunk_starts.size()));
    if (wanted == 0) return false;

    struct Job {
      int first_page = 0;  // the page before the chunk's
      int last_page = 0;
      // The chunk's records, read from the spool into storage of `room` bytes (cleared only
      // when it grows, where a string would be cleared before each read), and its rendered
      // pages.
      std::unique_ptr<char[]> input;
      std::size_t room = 0, size = 0;
      std::string output;
      bool done = false;
      std::exception_ptr error;
    };
    struct Worker {
      std::unique_ptr<Renderer> renderer;
      Replay replay;
    };
    const std::size_t ring = 2 * static_cast<std::size_t>(wanted);
    std::vector<Job> jobs(ring);
    std::vector<Worker> workers(wanted);
    std::string discard;
    for (Worker& worker : workers) {
      worker.renderer = MakeRenderer(nullptr);
      worker.renderer->BeginDocument(def, pages);
      worker.renderer->TakeOutput(discard);
    }
    std::mutex mutex;
    std::condition_variable queued, finished;
    std::size_t submitted = 0, taken = 0;
    bool stop = false;

    const auto work = [&](Worker& worker) {
      for (;;) {
        std::size_t index;
        {
          std::unique_lock<std::mutex> lock(mutex);
          queued.wait(lock, [&] { return stop || taken < submitted; });
          if (stop) return;
          index = taken++;
        }
        Job& job = jobs[index % ring];
        try {
          SpooledRecords in(std::string_view(job.input.get(), job.size));
          int page = job.first_page;
          ReplayPages(in, *worker.renderer, page, issued, worker.replay, [](int) {});
          if (page != job.last_page) throw Exception("arquivo temporário da impressão inválido");
          worker.renderer->TakeOutput(job.output);
        } catch (...) {
          job.error = std::current_exception();
        }
        {
          const std::lock_guard<std::mutex> lock(mutex);
          job.done = true;
        }
        finished.notify_all();
      }
    };

    // Stops and joins the workers however the replay ends.
    std::vector<std::thread> threads;
    struct Joiner {
      std::vector<std::thread>& threads;
      std::mutex& mutex;
      std::condition_variable& queued;
      bool& stop;
      ~Joiner() {
        {
          const std::lock_guard<std::mutex> lock(mutex);
          stop = true;
        }
        queued.notify_all();
        for (std::thread& thread : threads) thread.join();
      }
    } joiner{threads, mutex, queued, stop};
    for (Worker& worker : workers) {
      try {
        threads.emplace_back(work, std::ref(worker));
      } catch (const std::system_error&) {
        break;  // fewer workers, or none: then the print's thread replays the pages itself
      }
    }
    if (threads.empty()) return false;

    const std::size_t chunks = chunk_starts.size();
    std::size_t read = 0;
    for (std::size_t written = 0; written < chunks; ++written) {
      for (; read < chunks && read - written < ring; ++read) {
        Job& job = jobs[read % ring];
        const uint64_t end = read + 1 < chunks ? chunk_starts[read + 1] : spool_end;
        job.size = static_cast<std::size_t>(end - chunk_starts[read]);
        if (job.size > job.room) {
          job.room = std::max(job.size, 2 * job.room);
          job.input = std::make_unique<char[]>(job.room);
        }
        spool.GetBytes(job.input.get(), job.size);
        job.first_page = static_cast<int>(read) * kPagesPerChunk;
        job.last_page = std::min(job.first_page + kPagesPerChunk, pages);
        job.done = false;
        job.error = nullptr;
        {
          const std::lock_guard<std::mutex> lock(mutex);
          ++submitted;
        }
        queued.notify_one();
      }
      Job& job = jobs[written % ring];
      {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return job.done; });
      }
      if (job.error) std::rethrow_exception(job.error);
      renderer.Append(job.output);
      for (int page = job.first_page + 1; page <= job.last_page; ++page) Progress(page);
    }
    for (const Worker& worker : workers) {
      for (const auto& [field, lines] : worker.replay.overflows) replay.overflows[field] += lines;
    }
    return true;
  }

  // --- The report's calls, placed as they come (on the print's thread, or played back from
  // the tape on the layout thread).

  void SetValue(std::string_view name, std::string_view value) {
    const auto slot = static_cast<std::size_t>(slots.SlotOf(name));
    if (slot < values.size()) values[slot].assign(value);
    if (summary_on) summary.SetValue(name, value);
  }

  void PrintSection(int section) {
    const Band* band = sections[static_cast<std::size_t>(section)];
    if (summary_on) summary.Section(section);
    if (pending_count == 0 && (!band->keep_with_next || band->lines >= body_lines)) {
      PlaceAlone(section, band);
      return;
    }
    if (pending_count == pending.size()) pending.push_back(Placement{0, nullptr, {}});
    Snapshot(pending[pending_count++], section, band);
    pending_lines += band->lines;
    // A run of bands kept together longer than a page is placed as it comes.
    if (!band->keep_with_next || pending_lines >= body_lines) FlushPending();
  }

  void HeaderCompany(int code) {
    // The report announces the next company before it ends the page: the signatures of the one
    // whose statement ends go on its last page.
    if (has_company && code != company) PlaceClosing();
    if (summary_on) summary.Company(code);
    company = code;
    has_company = true;
    auto found = companies.find(code);
    if (found == companies.end()) {
      const PartyName* name = options.names != nullptr ? options.names->Company(code) : nullptr;
      found = companies.emplace(code, Shown(std::to_string(code), name)).first;
    }
    company_party = found->second;
    UpdateEstab();
  }

  // The unit of the data line about to print: its registration, description and contract as the
  // parameters its fields show.
  void UnitShown(int64_t unit) {
    SetValue(kUnitParameter, std::to_string(unit));
    const UnitName* name = options.names != nullptr && has_company
                               ? options.names->Unit(company, estab, unit)
                               : nullptr;
    SetValue(kUnitDescriptionParameter, name != nullptr ? name->description : std::string());
    SetValue(kUnitContractParameter, name != nullptr ? name->contract : std::string());
  }

  void HeaderEstab(std::string_view code) {
    estab.assign(code);
    UpdateEstab();
    if (summary_on) summary.Estab(code);
  }

  void EndOfPage() {
    FlushPending();
    if (page_open && used > 0) {
      page_open = false;
      has_repeat = false;
    }
  }

  // --- The layout thread.

  // Whether the calls go to a layout thread beside the print's: decided at the first call,
  // when the print is under way and the prints in progress are counted. Null: they are placed
  // on the print's thread.
  CallTape* Tape() {
    if (front.decided) [[likely]] {
      return front.tape;
    }
    return StartTape();
  }

  CallTape* StartTape() {
    front.decided = true;
    if (!LayoutThreadWanted()) return nullptr;
    auto started = std::make_unique<Beside>();
    try {
      started->thread = std::thread([this, played = &started->tape] { Play(*played); });
    } catch (const std::system_error&) {
      return nullptr;  // no thread to be had: the print's thread places the calls itself
    }
    beside = std::move(started);
    front.tape = &beside->tape;
    return front.tape;
  }

  // A thread of its own pays where the print has a processor to spare for it: the print's
  // thread then walks the statements while this one lays the pages out. Not below two
  // processors, nor where the other prints in progress already take them.
  bool LayoutThreadWanted() const {
    if (options.layout_thread >= 0) return options.layout_thread > 0;
    return data::ProcessorsBeside(2) > 0;
  }

  // Plays the tape's calls back until it is closed; a failure goes back to the recorder.
  void Play(CallTape& played) {
    try {
      CallTape::Block block;
      while (played.Take(block)) {
        CallTape::Reader in(block);
        while (!in.AtEnd()) {
          switch (in.GetByte()) {
            case kCallValue: {
              const std::string_view name = in.GetText();
              SetValue(name, in.GetText());
              break;
            }
            case kCallSection:
              PrintSection(static_cast<int>(in.GetNumber()));
              break;
            case kCallCompany:
              HeaderCompany(static_cast<int>(static_cast<int64_t>(in.GetNumber())));
              break;
            case kCallEstab:
              HeaderEstab(in.GetText());
              break;
            case kCallEndOfPage:
              EndOfPage();
              break;
            case kCallUnit:
              UnitShown(static_cast<int64_t>(in.GetNumber()));
              break;
            default:
              throw Exception("registro de chamadas da impressão inválido");
          }
        }
      }
    } catch (...) {
      played.Fail(std::current_exception());
    }
  }

  // At the end of the calls: waits for the layout thread to place them all, and raises what
  // failed there.
  void JoinBeside() {
    if (!beside) return;
    const std::unique_ptr<Beside> ending = std::move(beside);
    front.tape = nullptr;
    ending->tape.Close();  // raises the player's failure; ~Beside joins either way
  }

  // The tape and the thread playing it. Going away without Close() (the print failed on its
  // own thread), it stops the player and waits for it.
  struct Beside {
    CallTape tape;
    std::thread thread;
    Beside() = default;
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    ~Beside() {
      tape.Abandon();
      if (thread.joinable()) thread.join();
    }
  };
  // Last, so that it goes first: the thread stops before what it lays out goes away.
  std::unique_ptr<Beside> beside;
};

RenderSink::RenderSink(Definition definition, std::FILE* out, RenderOptions options)
    : layout_(std::make_unique<Layout>(std::move(definition), out, options)) {}

RenderSink::~RenderSink() = default;

void RenderSink::SetValue(std::string_view name, std::string_view value) {
  Layout& s = *layout_;
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1 + CallTape::TextRoom(name.size()) + CallTape::TextRoom(value.size()));
    tape->PutByte(kCallValue);
    tape->PutText(name);
    tape->PutText(value);
    return;
  }
  s.SetValue(name, value);
}

void RenderSink::PrintSection(int section) {
  Layout& s = *layout_;
  if (section < 0 || static_cast<std::size_t>(section) >= s.front.section_count ||
      s.front.sections[section] == nullptr) {
    throw Exception("definição '" + s.def.path + "': seção " + std::to_string(section) +
                    " não definida");
  }
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1 + CallTape::kMaxNumberBytes);
    tape->PutByte(kCallSection);
    tape->PutNumber(static_cast<uint64_t>(section));
    return;
  }
  s.PrintSection(section);
}

void RenderSink::HeaderCreated() {}

void RenderSink::HeaderCompany(int company) {
  Layout& s = *layout_;
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1 + CallTape::kMaxNumberBytes);
    tape->PutByte(kCallCompany);
    tape->PutNumber(static_cast<uint64_t>(static_cast<int64_t>(company)));
    return;
  }
  s.HeaderCompany(company);
}

void RenderSink::HeaderEstab(std::string_view estab) {
  Layout& s = *layout_;
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1 + CallTape::TextRoom(estab.size()));
    tape->PutByte(kCallEstab);
    tape->PutText(estab);
    return;
  }
  s.HeaderEstab(estab);
}

void RenderSink::UnitShown(int64_t unit) {
  Layout& s = *layout_;
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1 + CallTape::kMaxNumberBytes);
    tape->PutByte(kCallUnit);
    tape->PutNumber(static_cast<uint64_t>(unit));
    return;
  }
  s.UnitShown(unit);
}

void RenderSink::EndOfPage(bool flag) {
  if (!flag) return;
  Layout& s = *layout_;
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1);
    tape->PutByte(kCallEndOfPage);
    return;
  }
  s.EndOfPage();
}

void RenderSink::Finish() {
  Layout& s = *layout_;
  s.JoinBeside();
  s.FlushPending();
  if (s.pages == 0) {
    s.OpenPage(false, false);
    s.spool.PutByte(kNoDataRecord);
  } else {
    s.PlaceClosing();
  }
  s.Render();
}

int RenderSink::PageCount() const {
  return layout_->pages;
}

std::vector<std::string> RenderSink::Warnings() const {
  static constexpr const char* kValueWords[] = {
      "titulo",        "empresa",      "empresa_cnpj",  "estabelecimento", "estabelecimento_cnpj",
      "emissao",       "pagina",       "responsavel",   "contador",        "assinatura_digital",
      "unidade",       "unidade_descricao", "unidade_contrato",               "resumo_grupo",
      "resumo_bloco",  "resumo_linhas", "resumo_valor", "resumo_base",     "resumo_pis",
      "resumo_cofins"};
  const Definition& def = layout_->def;
  std::vector<std::string> warnings;
  const auto report = [&](const Band& band, const std::string& where) {
    for (const Field& field : band.fields) {
      const auto found = layout_->overflows.find(&field);
      if (found == layout_->overflows.end()) continue;
      std::string name;
      switch (field.source) {
        case Source::kParam:
          name = field.name[0] == '#' ? field.name.substr(1) : field.name;
          break;
        case Source::kValue:
          name = kValueWords[static_cast<int>(field.value)];
          break;
        case Source::kText:
          name = "'" + field.text + "'";
          break;
      }
      warnings.push_back("aviso: o campo " + name + " " + where + " não coube na coluna em " +
                         std::to_string(found->second) +
                         (found->second == 1 ? " linha" : " linhas"));
    }
  };
  report(def.header, "do cabeçalho");
  for (const auto& [number, band] : def.sections)
    report(band, "da seção " + std::to_string(number));
  report(def.closing, "do encerramento");
  report(def.summary.title, "do título do resumo");
  report(def.summary.group, "do grupo do resumo");
  report(def.summary.row, "da linha do resumo");
  return warnings;
}

}  // namespace krw::render
