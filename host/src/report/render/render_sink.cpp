// The rendering sink: keeps the parameter values, places the printed sections into pages, spools
// the laid-out pages to a temporary file and, once the page count is known, replays them through
// the renderer of the chosen format.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "krw/host/os.h"
#include "krw/host/render.h"
#include "krw/util.h"
#include "report/render/renderer.h"

namespace krw::render {
namespace {

// A temporary file of records written once and read back once, in order.
class Spool {
 public:
  explicit Spool(const std::string& folder) : file_(os::OpenTemporaryFile(folder)) {}
  ~Spool() { std::fclose(file_); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void PutByte(uint8_t byte) {
    buffer_.push_back(static_cast<char>(byte));
    if (buffer_.size() >= kChunk) Flush();
  }
  void PutNumber(uint64_t value) {
    while (value >= 0x80) {
      PutByte(static_cast<uint8_t>(value | 0x80));
      value >>= 7;
    }
    PutByte(static_cast<uint8_t>(value));
  }
  void PutText(std::string_view text) {
    PutNumber(text.size());
    buffer_.append(text);
    if (buffer_.size() >= kChunk) Flush();
  }

  // Ends writing and goes back to the first record.
  void Rewind() {
    Flush();
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) Fail();
    buffer_.clear();
    read_ = 0;
  }
  bool AtEnd() {
    Fill();
    return read_ >= buffer_.size();
  }
  uint8_t GetByte() {
    Fill();
    if (read_ >= buffer_.size()) throw Exception("arquivo temporário da impressão truncado");
    return static_cast<uint8_t>(buffer_[read_++]);
  }
  uint64_t GetNumber() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t byte = GetByte();
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  void GetText(std::string& out) {
    out.clear();
    Append(out, GetNumber());
  }
  // The next text, in place when it lies whole in the buffer (valid until the next read), else
  // gathered in `scratch`.
  std::string_view ViewText(std::string& scratch) {
    const std::size_t size = GetNumber();
    if (size <= buffer_.size() - read_) {
      const std::string_view text(buffer_.data() + read_, size);
      read_ += size;
      return text;
    }
    scratch.clear();
    Append(scratch, size);
    return scratch;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  void Append(std::string& out, std::size_t size) {
    while (size > 0) {
      Fill();
      if (read_ >= buffer_.size()) throw Exception("arquivo temporário da impressão truncado");
      const std::size_t take = std::min(size, buffer_.size() - read_);
      out.append(buffer_, read_, take);
      read_ += take;
      size -= take;
    }
  }
  void Flush() {
    if (!buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      Fail();
    }
    buffer_.clear();
  }
  void Fill() {
    if (read_ < buffer_.size()) return;
    buffer_.resize(kChunk);
    const std::size_t got = std::fread(buffer_.data(), 1, kChunk, file_);
    if (got == 0 && std::ferror(file_)) Fail();
    buffer_.resize(got);
    read_ = 0;
  }
  [[noreturn]] void Fail() {
    throw Exception(std::string("erro no arquivo temporário da impressão: ") +
                    std::strerror(errno));
  }

  std::FILE* file_;
  std::string buffer_;
  std::size_t read_ = 0;
};

constexpr uint8_t kPageRecord = 'P';
constexpr uint8_t kBandRecord = 'B';
constexpr uint8_t kNoDataRecord = 'N';
// The band number the spool gives the closing band, outside the numbers of sections.
constexpr int kClosingBand = 10000;

// A band waiting to be placed, with the values its parameter fields show.
struct Placement {
  int section;
  const Band* band;
  std::vector<std::string> values;
};

struct Party {
  std::string text;  // "code - name", or the code
  std::string id;    // CNPJ, formatted; empty when unknown
};

bool IsDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The length of the UTF-8 sequence at `text[i]` when it is a valid one of a printable character
// (not a C0 or C1 control, not DEL); 0 otherwise.
std::size_t PrintableSequence(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
  };
  const unsigned lead = at(0);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  const auto in = [](unsigned byte, unsigned low, unsigned high) {
    return byte >= low && byte <= high;
  };
  if (in(lead, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) && (lead != 0xC2 || at(1) >= 0xA0) ? 2 : 0;
  if (in(lead, 0xE0, 0xEF)) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return in(at(1), low, high) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(lead, 0xF0, 0xF4)) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(at(1), low, high) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Texts from the database may hold bytes that are no UTF-8 and control characters (a line break
// in a name): the renderers get valid UTF-8, a control character as a blank and a byte that
// starts no character as U+FFFD, so that a field stays on its line and the PDF accepts it.
std::string_view Printable(std::string_view text, std::string& scratch) {
  std::size_t i = 0;
  for (std::size_t n; i < text.size() && (n = PrintableSequence(text, i)) > 0;) i += n;
  if (i == text.size()) return text;
  scratch.assign(text.substr(0, i));
  while (i < text.size()) {
    const std::size_t n = PrintableSequence(text, i);
    if (n > 0) {
      scratch.append(text.substr(i, n));
      i += n;
    } else if (static_cast<unsigned char>(text[i]) < 0x80) {
      scratch.push_back(' ');
      ++i;
    } else if (static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      scratch.push_back(' ');  // a C1 control
      i += 2;
    } else {
      scratch.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return scratch;
}

}  // namespace

std::size_t DecimalSplit(std::string_view text) {
  return text.rfind(CurrentFormatSettings().decimal_separator);
}

struct RenderSink::State {
  Definition def;
  std::FILE* out;
  RenderOptions options;
  std::vector<const Band*> sections;  // by number; null where the definition has none
  // The value names the report sets, by slot: the shown parameters first (their slots are the
  // fields' slots), then the names it sets that no field shows. A report sets its values in the
  // same order line after line, so each slot remembers the last two slots set after it and the
  // next name is first compared with those alone (two, for the branches of the report).
  std::map<std::string, int, std::less<>> slots;
  std::vector<std::string> names;            // by slot
  std::vector<std::array<int, 2>> follower;  // by slot + 1 (0: before the first); -1: none yet
  int last_slot = -1;
  std::vector<std::string> values;  // by slot of a shown parameter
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

  // The page header's company and establishment, and what the database says of them.
  int company = 0;
  bool has_company = false;
  std::string estab;
  Party company_party, estab_party;
  bool company_table = true, estab_table = true;
  std::map<int, Party> companies;
  std::map<std::pair<int, std::string>, Party> estabs;

  State(Definition d, std::FILE* o, RenderOptions opt) : def(std::move(d)), out(o), options(opt) {
    for (const auto& [number, band] : def.sections) {
      if (number >= static_cast<int>(sections.size())) sections.resize(number + 1, nullptr);
      sections[number] = &band;
    }
    for (std::size_t i = 0; i < def.shown_parameters.size(); ++i) {
      slots.emplace(def.shown_parameters[i], static_cast<int>(i));
    }
    names = def.shown_parameters;
    follower.assign(names.size() + 1, {-1, -1});
    values.resize(def.shown_parameters.size());
    body_lines = def.page.LinesPerPage() - def.header.lines;
    if (options.issued == 0) options.issued = os::LocalNow();
  }

  // The slot of a value name, adding a name seen for the first time.
  int SlotOf(std::string_view name) {
    const std::array<int, 2> next = follower[static_cast<std::size_t>(last_slot + 1)];
    for (int slot : next) {
      if (slot >= 0 && names[static_cast<std::size_t>(slot)] == name) return last_slot = slot;
    }
    auto found = slots.find(name);
    if (found == slots.end()) {
      found = slots.emplace(std::string(name), static_cast<int>(names.size())).first;
      names.emplace_back(name);
      follower.push_back({-1, -1});
    }
    follower[static_cast<std::size_t>(last_slot + 1)] = {found->second, next[0]};
    return last_slot = found->second;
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

  void OpenPage(bool automatic, bool group_repeats) {
    ++pages;
    page_open = true;
    used = 0;
    spool.PutByte(kPageRecord);
    spool.PutText(company_party.text);
    spool.PutText(company_party.id);
    spool.PutText(estab_party.text);
    spool.PutText(estab_party.id);
    for (const Field& field : def.header.fields) {
      if (field.source == Source::kParam) spool.PutText(values[field.slot]);
    }
    if (automatic && has_repeat && !group_repeats) WriteBand(repeat);
  }

  // Places bands that go on one page together when they fit on one.
  void PlaceGroup(const Placement* group, std::size_t count, int lines) {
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
  // PlaceGroup with a group of this band alone, without the copy.
  void PlaceNow(int section, const Band* band) {
    if (!page_open) {
      OpenPage(false, band->repeat);
    } else if (used > 0 && used + band->lines > body_lines) {
      OpenPage(true, band->repeat);
    }
    if (used > 0 && used + band->lines > body_lines) OpenPage(true, band->repeat);
    spool.PutByte(kBandRecord);
    spool.PutNumber(static_cast<uint64_t>(section));
    spool.PutNumber(static_cast<uint64_t>(used));
    for (const Field& field : band->fields) {
      if (field.source == Source::kParam) spool.PutText(values[field.slot]);
    }
    used += band->lines;
    if (band->repeat) {
      Snapshot(repeat, section, band);
      has_repeat = true;
    }
    if (band->end_repeat) has_repeat = false;
  }

  void FlushPending() {
    if (pending_count == 0) return;
    PlaceGroup(pending.data(), pending_count, pending_lines);
    pending_count = 0;
    pending_lines = 0;
  }

  Party LookUp(const std::string& statement, const std::string& code, bool& table) {
    Party party{code, std::string()};
    if (options.connection == nullptr || !table) return party;
    try {
      TDataSet rows;
      options.connection->Query(statement, rows);
      if (rows.IsEmpty() || rows.FieldCount() < 2) return party;
      rows.First();
      const std::string name = Trim(rows.Fields(0)->AsString());
      if (!name.empty()) party.text = code + " - " + name;
      party.id = FormatCnpj(Trim(rows.Fields(1)->AsString()));
    } catch (const Exception&) {
      // A database without the host's company tables still prints, with the codes.
      table = false;
    }
    return party;
  }

  void UpdateEstab() {
    if (estab.empty()) {
      estab_party = Party{};
      return;
    }
    const auto key = std::make_pair(has_company ? company : -1, estab);
    auto found = estabs.find(key);
    if (found == estabs.end()) {
      Party party{estab, std::string()};
      if (has_company) {
        const std::string literal = IsDigits(estab) ? estab : ValorParaSQL(Variant::Text(estab));
        party = LookUp("SELECT NOME, CNPJ FROM ESTABELECIMENTO WHERE CODIGOEMPRESA = " +
                           std::to_string(company) + " AND CODIGOESTAB = " + literal,
                       estab, estab_table);
      }
      found = estabs.emplace(key, std::move(party)).first;
    }
    estab_party = found->second;
  }

  std::string IssuedText() const {
    return FormatDateTime(
        CurrentFormatSettings().date_order == FormatSettings::DateOrder::kMonthDayYear
            ? "mm/dd/yyyy hh:nn"
            : "dd/mm/yyyy hh:nn",
        options.issued);
  }

  // The text of a value the host fills in, into `text`.
  void HostText(HostValue value, const Party& page_company, const Party& page_estab, int page,
                int page_count, const std::string& issued, std::string& text) const {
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

  void Render() {
    std::unique_ptr<Renderer> renderer;
    switch (options.format) {
      case OutputFormat::kText:
        renderer = MakeTextRenderer(out);
        break;
      case OutputFormat::kHtml:
        renderer = MakeHtmlRenderer(out);
        break;
      case OutputFormat::kPdf:
#if defined(KRW_WITH_PDF)
        renderer = MakePdfRenderer(out);
        break;
#else
        throw Exception("o formato 'pdf' não está disponível nesta compilação do krw");
#endif
    }
    spool.Rewind();
    renderer->BeginDocument(def, pages);
    int page = 0;
    Party page_company, page_estab;
    std::string host, spooled, text, clean;
    std::string_view value;
    const std::string issued = IssuedText();
    while (!spool.AtEnd()) {
      const uint8_t kind = spool.GetByte();
      if (kind == kPageRecord) {
        if (page > 0) {
          renderer->EndPage();
          if (options.progress != nullptr) options.progress(options.progress_context, page, pages);
        }
        renderer->BeginPage(++page);
        spool.GetText(page_company.text);
        spool.GetText(page_company.id);
        spool.GetText(page_estab.text);
        spool.GetText(page_estab.id);
        for (const Rule& rule : def.header.rules) {
          renderer->DrawRule(rule, 0, def.header.lines > 0);
        }
        for (const Field& field : def.header.fields) {
          if (field.source == Source::kParam) {
            value = spool.ViewText(spooled);
          } else if (field.source == Source::kValue) {
            HostText(field.value, page_company, page_estab, page, pages, issued, host);
            value = host;
          }
          renderer->Text(field, 0, Printable(FieldText(field, value, text), clean));
        }
      } else if (kind == kBandRecord) {
        const int section = static_cast<int>(spool.GetNumber());
        const int top = def.header.lines + static_cast<int>(spool.GetNumber());
        const Band& band = section == kClosingBand ? def.closing : *sections[section];
        for (const Rule& rule : band.rules) renderer->DrawRule(rule, top, band.lines > 0);
        for (const Field& field : band.fields) {
          if (field.source == Source::kParam) {
            value = spool.ViewText(spooled);
          } else if (field.source == Source::kValue) {
            HostText(field.value, page_company, page_estab, page, pages, issued, host);
            value = host;
          }
          renderer->Text(field, top, Printable(FieldText(field, value, text), clean));
        }
      } else if (kind == kNoDataRecord) {
        Field message;
        message.source = Source::kText;
        message.width = def.page.columns;
        renderer->Text(message, def.header.lines, Printable(def.no_data, clean));
      } else {
        throw Exception("arquivo temporário da impressão inválido");
      }
    }
    if (page > 0) {
      renderer->EndPage();
      if (options.progress != nullptr) options.progress(options.progress_context, page, pages);
    }
    renderer->EndDocument();
  }
};

RenderSink::RenderSink(Definition definition, std::FILE* out, RenderOptions options)
    : state_(std::make_unique<State>(std::move(definition), out, options)) {}

RenderSink::~RenderSink() = default;

void RenderSink::SetValue(std::string_view name, std::string_view value) {
  State& s = *state_;
  const auto slot = static_cast<std::size_t>(s.SlotOf(name));
  if (slot < s.values.size()) s.values[slot].assign(value);
}

void RenderSink::PrintSection(int section) {
  State& s = *state_;
  if (section < 0 || section >= static_cast<int>(s.sections.size()) ||
      s.sections[section] == nullptr) {
    throw Exception("definição '" + s.def.path + "': seção " + std::to_string(section) +
                    " não definida");
  }
  const Band* band = s.sections[section];
  if (s.pending_count == 0 && (!band->keep_with_next || band->lines >= s.body_lines)) {
    s.PlaceNow(section, band);
    return;
  }
  if (s.pending_count == s.pending.size()) s.pending.push_back(Placement{0, nullptr, {}});
  s.Snapshot(s.pending[s.pending_count++], section, band);
  s.pending_lines += band->lines;
  // A run of bands kept together longer than a page is placed as it comes.
  if (!band->keep_with_next || s.pending_lines >= s.body_lines) s.FlushPending();
}

void RenderSink::HeaderCreated() {}

void RenderSink::HeaderCompany(int company) {
  State& s = *state_;
  s.company = company;
  s.has_company = true;
  auto found = s.companies.find(company);
  if (found == s.companies.end()) {
    const std::string code = std::to_string(company);
    found = s.companies
                .emplace(company,
                         s.LookUp("SELECT NOME, CNPJ FROM EMPRESA WHERE CODIGOEMPRESA = " + code,
                                  code, s.company_table))
                .first;
  }
  s.company_party = found->second;
  s.UpdateEstab();
}

void RenderSink::HeaderEstab(std::string_view estab) {
  state_->estab.assign(estab);
  state_->UpdateEstab();
}

void RenderSink::EndOfPage(bool flag) {
  if (!flag) return;
  State& s = *state_;
  s.FlushPending();
  if (s.page_open && s.used > 0) {
    s.page_open = false;
    s.has_repeat = false;
  }
}

void RenderSink::Finish() {
  State& s = *state_;
  s.FlushPending();
  if (s.pages == 0) {
    s.OpenPage(false, false);
    s.spool.PutByte(kNoDataRecord);
  } else if (s.def.closing.lines > 0 || !s.def.closing.fields.empty()) {
    s.has_repeat = false;
    Placement closing{0, nullptr, {}};
    s.Snapshot(closing, kClosingBand, &s.def.closing);
    s.PlaceGroup(&closing, 1, s.def.closing.lines);
  }
  s.Render();
}

int RenderSink::PageCount() const {
  return state_->pages;
}

}  // namespace krw::render
