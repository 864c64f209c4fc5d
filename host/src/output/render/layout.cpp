// The layout of a print: the values the report sets, the bands it prints placed into pages
// (kept together, repeated, closed with the signatures and the company's summary) and spooled,
// and the layout thread that plays the report's calls back from their tape beside the print's
// thread.

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "krw/host/os.h"
#include "output/render/layout.h"
#include "print/threads.h"
#include "text/utf8.h"

namespace krw::render {

RenderSink::Layout::Layout(Definition d, std::FILE* o, RenderOptions opt)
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
  closing = !options.signed_by.empty() && def.signed_closing ? &*def.signed_closing : &def.closing;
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
void RenderSink::Layout::Snapshot(Placement& placement, int section, const Band* band) const {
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

void RenderSink::Layout::WriteBand(const Placement& placement) {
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
void RenderSink::Layout::CopyPlacement(Placement& to, const Placement& from) {
  to.section = from.section;
  to.band = from.band;
  to.values.resize(from.values.size());
  for (std::size_t i = 0; i < from.values.size(); ++i) to.values[i].assign(from.values[i]);
}

// Gathers the document's subject and authors as pages open.
void RenderSink::Layout::Describe() {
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

void RenderSink::Layout::OpenPage(bool automatic, bool group_repeats) {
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
void RenderSink::Layout::PlaceTogether(const Placement* group, std::size_t count, int lines) {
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
void RenderSink::Layout::PlaceAlone(int section, const Band* band) {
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
void RenderSink::Layout::PlaceClosing() {
  if (!bands_since_closing) {
    summary.Clear();
    return;
  }
  PlaceSummary();
  if (closing->lines == 0 && closing->fields.empty()) return;
  FlushPending();
  has_repeat = false;
  Placement placement{0, nullptr, {}};
  Snapshot(placement, closing_section, closing);
  PlaceTogether(&placement, 1, closing->lines);
}

// The spool's numbers of the summary's bands: after the closing band's.
int RenderSink::Layout::SummarySection(const Band* band) const {
  const Definition::Summary& sum = def.summary;
  return closing_section + (band == &sum.title ? 1 : band == &sum.group ? 2 : 3);
}
const Band* RenderSink::Layout::SummaryBand(uint64_t section) const {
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
std::string RenderSink::Layout::SummaryText(HostValue value, const output::SummaryGroup& group,
                                            int block) const {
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
      return block >= 0 ? summary.BlockName(block) : "";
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
void RenderSink::Layout::PlaceSummaryBand(const Band& band, const output::SummaryGroup* group,
                                          int block) {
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
void RenderSink::Layout::PlaceSummary() {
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
    for (int block = 0; block < summary.BlockCount(); ++block) {
      if (group.blocks[static_cast<std::size_t>(block)].lines == 0) continue;
      PlaceSummaryBand(def.summary.row, &group, block);
    }
  }
  FlushPending();
}

void RenderSink::Layout::FlushPending() {
  if (pending_count == 0) return;
  PlaceTogether(pending.data(), pending_count, pending_lines);
  pending_count = 0;
  pending_lines = 0;
}

// What the page header shows of a code: "code - name" and the CNPJ formatted when the name
// table has them, the code alone otherwise.
HeaderParty RenderSink::Layout::Shown(const std::string& code, const PartyName* name) {
  HeaderParty party{code, std::string()};
  if (name == nullptr) return party;
  if (!name->name.empty()) party.text = code + " - " + name->name;
  party.id = FormatCnpj(name->cnpj);
  return party;
}

void RenderSink::Layout::UpdateEstab() {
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

// --- The report's calls, placed as they come (on the print's thread, or played back from
// the tape on the layout thread).

void RenderSink::Layout::SetValue(std::string_view name, std::string_view value) {
  const auto slot = static_cast<std::size_t>(slots.SlotOf(name));
  if (slot < values.size()) values[slot].assign(value);
  if (!summary_on) return;
  // The summary's values by the slot found above, not by a second lookup of the name.
  while (summary_slots.size() < slots.Count()) {
    summary_slots.push_back(summary.FollowedOf(slots.NameOf(summary_slots.size())));
  }
  if (const int followed = summary_slots[slot]; followed >= 0) summary.SetFollowed(followed, value);
}

void RenderSink::Layout::PrintSection(int section) {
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

void RenderSink::Layout::HeaderCompany(int code) {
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
void RenderSink::Layout::UnitShown(int64_t unit) {
  SetValue(kUnitParameter, std::to_string(unit));
  const UnitName* name =
      options.names != nullptr && has_company ? options.names->Unit(company, estab, unit) : nullptr;
  SetValue(kUnitDescriptionParameter, name != nullptr ? name->description : std::string());
  SetValue(kUnitContractParameter, name != nullptr ? name->contract : std::string());
}

void RenderSink::Layout::HeaderEstab(std::string_view code) {
  estab.assign(code);
  UpdateEstab();
  if (summary_on) summary.Estab(code);
}

void RenderSink::Layout::EndOfPage() {
  FlushPending();
  if (page_open && used > 0) {
    page_open = false;
    has_repeat = false;
  }
}

// --- The layout thread.

CallTape* RenderSink::Layout::StartTape() {
  front.decided = true;
  if (!LayoutThreadWanted()) return nullptr;
  auto started = std::make_unique<Beside>();
  started->player = std::make_unique<print::WorkerPool>(1);
  // No thread to be had: the print's thread places the calls itself (a pool without workers
  // would play the tape on the recorder's thread, which would wait for itself).
  if (started->player->Threads() == 0) return nullptr;
  started->player->Post([this, played = &started->tape](unsigned) { Play(*played); });
  beside = std::move(started);
  front.tape = &beside->tape;
  return front.tape;
}

// A thread of its own pays where the print has a processor to spare for it: the print's
// thread then walks the statements while this one lays the pages out. Not below three
// processors: on two, the readers ahead of the walk take the second one, and the calls'
// recording and playing back would cost more processor time than laying them out on the
// print's thread does. Nor where the other prints in progress already take the processors.
bool RenderSink::Layout::LayoutThreadWanted() const {
  if (options.layout_thread >= 0) return options.layout_thread > 0;
  return print::ThreadsBeside(3, 1) > 0;
}

// Plays the tape's calls back until it is closed; a failure goes back to the recorder.
void RenderSink::Layout::Play(CallTape& played) {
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
void RenderSink::Layout::JoinBeside() {
  if (!beside) return;
  const std::unique_ptr<Beside> ending = std::move(beside);
  front.tape = nullptr;
  ending->tape.Close();  // raises the player's failure; ~Beside joins either way
}

}  // namespace krw::render
