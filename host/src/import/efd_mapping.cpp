#include "import/efd_mapping.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "import/book_store.h"
#include "import/efd_layout.h"
#include "text/utf8.h"

namespace krw::import {
namespace {

// The detail rows, column by column from their record's fields.
constexpr ColumnFrom kSoldColumns[] = {
    {"VLTOTREC", f200::kVlTotRec}, {"VLBC", f200::kVlBcPis},        {"CSTPIS", f200::kCstPis},
    {"VLPIS", f200::kVlPis},       {"CSTCOFINS", f200::kCstCofins}, {"VLCOFINS", f200::kVlCofins},
};
constexpr ColumnFrom kIncurredColumns[] = {
    {"VLBCCUSINC", f205::kBc},
    {"CSTPIS", f205::kCstPis},
    {"VLCREDPISDESC", f205::kPisDesc},
    {"CSTCOFINS", f205::kCstCofins},
    {"VLCREDCOFINSDESC", f205::kCofinsDesc},
};
constexpr ColumnFrom kBudgetedColumns[] = {
    {"VLCUSORCAJU", f210::kCusOrcAju}, {"VLBCCRED", f210::kBcCred},
    {"CSTPIS", f210::kCstPis},         {"VLCREDPISUTIL", f210::kCredPisUtil},
    {"CSTCOFINS", f210::kCstCofins},   {"VLCREDCOFINSUTIL", f210::kCredCofinsUtil},
};
constexpr DetailTable kSold{"EFDUNIDIMOBVENDIDA", &kF200, false, kSoldColumns};
constexpr DetailTable kIncurred{"EFDUNIDIMOBCUSTOINC", &kF205, false, kIncurredColumns};
constexpr DetailTable kBudgeted{"EFDUNIDIMOBCUSTOORC", &kF210, true, kBudgetedColumns};

// A detail column takes a value RecordValues keeps: an amount's text or a CST's integer (a
// number that is only checked, or a text, has none to bind).
constexpr bool BindsStoredValues(const DetailTable& table) {
  for (const ColumnFrom& column : table.columns) {
    const FieldKind kind = table.layout->Spec(static_cast<std::size_t>(column.field)).kind;
    if (kind != FieldKind::kAmount && kind != FieldKind::kCst) return false;
  }
  return true;
}
static_assert(BindsStoredValues(kSold) && BindsStoredValues(kIncurred) &&
              BindsStoredValues(kBudgeted));

// VARCHAR lengths of the register and company columns, in characters, checked here so that both
// backends refuse the same texts.
constexpr std::size_t kNameChars = 100;
constexpr std::size_t kIdentEmpChars = 60;
constexpr std::size_t kCpfCnpjChars = 14;
constexpr std::size_t kIndicatorChars = 2;

// The four texts of a unit's identity, joined by a separator no decoded text holds (the reader
// refuses control bytes).
constexpr char kKeySeparator = '\x1F';

// The parts of `packed`, joined by the key separator.
template <std::size_t N>
void Unpack(std::string_view packed, std::string_view (&parts)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t end = packed.find(kKeySeparator);
    parts[i] = packed.substr(0, end);
    packed = end == std::string_view::npos ? std::string_view() : packed.substr(end + 1);
  }
}

// A decoded text no longer than `limit` characters, else the field's one-line error.
void CheckLength(const EfdReader& reader, const char* field, const std::string& text,
                 std::size_t limit) {
  if (text::CodePointCount(text) > limit) {
    reader.FailField(field, "'" + text + "' tem mais de " + std::to_string(limit) + " caracteres");
  }
}

// The 0000's required fields, its CNPJ and its month; `name` gets its NOME.
void CheckHeader(const EfdReader& reader, const RecordValues& values, std::string& name) {
  for (const int field : {f0000::kDtIni, f0000::kDtFin, f0000::kCnpj}) {
    if (values.Null(field)) reader.FailField(k0000.Name(field), "campo obrigatório vazio");
  }
  const std::string_view cnpj = reader.Field(f0000::kCnpj);
  if (!Is14Digits(cnpj)) {
    RecordValues::Fail(reader, k0000, f0000::kCnpj, cnpj, "não é um CNPJ de 14 dígitos");
  }
  const std::string& start = values.Value(f0000::kDtIni);
  const std::string& end = values.Value(f0000::kDtFin);
  const std::string filed_start(reader.Field(f0000::kDtIni)),
      filed_end(reader.Field(f0000::kDtFin));
  if (end < start) {
    reader.FailField("DT_FIN", "'" + filed_end + "' é anterior a DT_INI '" + filed_start + "'");
  }
  if (end.compare(0, 7, start, 0, 7) != 0) {
    reader.FailField("DT_FIN",
                     "'" + filed_end + "' está em outro mês que DT_INI '" + filed_start + "'");
  }
  name.clear();
  reader.Decode(reader.Field(f0000::kNome), name);
  CheckLength(reader, "NOME", name, kNameChars);
}

}  // namespace

PlannedFile Plan(const std::string& path, std::size_t given, std::FILE* spooled) {
  PlannedFile planned;
  planned.path = path;
  planned.given = given;
  planned.spooled = spooled;
  {
    EfdReader reader(path, path, spooled);
    reader.Header();
    RecordValues values;
    values.Read(reader, k0000);
    std::string name;
    CheckHeader(reader, values, name);
    planned.root = std::string(reader.Field(f0000::kCnpj).substr(0, 8));
    planned.month = DateNumber(values.Value(f0000::kDtIni)) / 100 * 100 + 1;
    planned.rectifying = reader.Field(f0000::kTipoEscrit) == "1";
  }
#if defined(_WIN32)
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.find_last_of('/');
#endif
  planned.base = slash == std::string::npos ? path : path.substr(slash + 1);
  planned.digest = DigestFile(path, path, spooled);
  return planned;
}

Importer::Importer(data::ImportConnection& db, std::string imported_at)
    : db_(db),
      tables_(db),
      sold_(db, kSold),
      incurred_(db, kIncurred),
      budgeted_(db, kBudgeted),
      kept_f200_(db, "EFDLIVROF200", kF200, false),
      kept_f205_(db, "EFDLIVROF205", kF205, true),
      kept_f210_(db, "EFDLIVROF210", kF210, true),
      imported_at_(std::move(imported_at)) {}

ImportFileSummary Importer::ImportFile(const PlannedFile& planned, std::size_t index,
                                       std::size_t files, const ImportOptions& options) {
  const std::string& path = planned.path;
  EfdReader reader(path, path, planned.spooled);
  reader.Scan();
  file_index_ = static_cast<uint32_t>(index);
  planned_ = &planned;
  options_ = &options;
  filed_units_.clear();
  warnings_.clear();
  ImportFileSummary summary;
  summary.file = path;
  try {
    Read(reader, summary, options.progress, options.context, files);
  } catch (const EDatabaseError& e) {
    if (HeldByAnother(e)) throw;
    throw Exception(path + ", linha " + std::to_string(reader.Line()) + ": " + e.what());
  }
  return summary;
}

void Importer::Finish() {
  for (auto& [key, establishment] : establishments_) {
    for (Unit& unit : establishment->units) {
      if (!unit.dirty) continue;
      RegisterValues register_values;
      Unpack(unit.values, register_values.values);
      std::string_view identity[4];
      Unpack(*unit.key, identity);
      tables_.WriteRegister(KeysOf(*establishment, unit), unit.is_new, register_values, identity,
                            DateText(unit.latest));
    }
  }
}

UnitRow Importer::KeysOf(const Establishment& establishment, const Unit& unit) {
  return {establishment.company->code, establishment.code, unit.number};
}

void Importer::Read(EfdReader& reader, ImportFileSummary& summary, ImportProgress progress,
                    void* context, std::size_t files) {
  // The file's state: its company and month, its establishments by CNPJ, and the F200 that
  // its F205 and F210 belong to.
  Company* company = nullptr;
  std::map<std::string, int64_t> listed;  // 0140 CNPJ -> CODIGOESTAB
  Establishment* establishment = nullptr;
  std::size_t parent_line = 0;  // the open F200, 0 when none
  Unit* parent_unit = nullptr;
  bool parent_has_f205 = false;
  int64_t sequence = 0;
  DecimalSum received, pis, cofins;

  while (reader.Next()) {
    const std::string_view reg = reader.Reg();
    if (progress != nullptr && (reader.Line() & 0x1FFF) == 1) {
      progress(context, summary.file, file_index_, files, reader.Line(), reader.Lines());
    }
    if (reader.Line() == 1) {
      if (reg != "0000") {
        reader.FailLine(1, std::string(reg) + ": o primeiro registro deve ser o 0000");
      }
      values_.Read(reader, k0000);
      record_0000_ = Filed(reader);
      company = &OpenMonth(reader, summary);
      if (summary.unchanged) return;
      continue;
    }
    if (reg == "0000") {
      reader.FailRecord("segundo registro 0000 (o primeiro está na linha 1)");
    } else if (reg == "0140") {
      values_.Read(reader, k0140);
      const std::string_view cnpj = reader.Field(f0140::kCnpj);
      if (cnpj.empty()) reader.FailField("CNPJ", "campo obrigatório vazio");
      if (!Is14Digits(cnpj)) {
        RecordValues::Fail(reader, k0140, f0140::kCnpj, cnpj, "não é um CNPJ de 14 dígitos");
      }
      text_.clear();
      reader.Decode(reader.Field(f0140::kNome), text_);
      CheckLength(reader, "NOME", text_, kNameChars);
      listed[std::string(cnpj)] = EstablishmentCode(*company, std::string(cnpj), text_);
    } else if (reg == "F010") {
      values_.Read(reader, kF010);
      const std::string_view cnpj = reader.Field(f010::kCnpj);
      const auto found = listed.find(std::string(cnpj));
      if (found == listed.end()) {
        RecordValues::Fail(reader, kF010, f010::kCnpj, cnpj, "não consta de nenhum registro 0140");
      }
      establishment = &EstablishmentOf(*company, found->second);
      parent_line = 0;
    } else if (reg == "F200") {
      values_.Read(reader, kF200);
      if (establishment == nullptr) reader.FailRecord("registro antes de qualquer F010");
      Unit& unit = UnitOf(reader, *establishment);
      if (unit.last_file != file_index_) {
        unit.last_file = file_index_;
        ++summary.units;
      }
      const UnitRow keys = KeysOf(*establishment, unit);
      sold_.Add(keys, month_, 0, values_);
      FiledUnitMonth& filed = filed_units_.emplace_back();
      filed.unit_key = UnitKey(keys.company, keys.establishment, keys.unit);
      filed.year = month_number_ / 10000;
      filed.month = month_number_ / 100 % 100;
      filed.file = planned_->base;
      filed.f200 = Filed(reader);
      kept_f200_.Add(entry_, filed.f200, 0, keys);
      if (!values_.Null(f200::kVlTotRec)) received.Add(values_.Value(f200::kVlTotRec));
      if (!values_.Null(f200::kVlPis)) pis.Add(values_.Value(f200::kVlPis));
      if (!values_.Null(f200::kVlCofins)) cofins.Add(values_.Value(f200::kVlCofins));
      ++summary.f200;
      parent_line = reader.Line();
      parent_unit = &unit;
      parent_has_f205 = false;
      sequence = 0;
    } else if (reg == "F205") {
      values_.Read(reader, kF205);
      if (parent_line == 0) reader.FailRecord("registro sem o F200 a que pertence");
      if (parent_has_f205) {
        reader.FailRecord("segundo F205 sob o F200 da linha " + std::to_string(parent_line));
      }
      parent_has_f205 = true;
      const UnitRow keys = KeysOf(*establishment, *parent_unit);
      incurred_.Add(keys, month_, 0, values_);
      filed_units_.back().f205 = Filed(reader);
      kept_f205_.Add(entry_, *filed_units_.back().f205, parent_line, keys);
      ++summary.f205;
    } else if (reg == "F210") {
      values_.Read(reader, kF210);
      if (parent_line == 0) reader.FailRecord("registro sem o F200 a que pertence");
      const UnitRow keys = KeysOf(*establishment, *parent_unit);
      budgeted_.Add(keys, month_, ++sequence, values_);
      kept_f210_.Add(entry_, filed_units_.back().f210.emplace_back(Filed(reader)), parent_line,
                     keys);
      ++summary.f210;
    } else if (reg == "F001" || reg == "F990") {
      parent_line = 0;
    }
    // Every other record is counted (by the reader) and skipped.
  }
  summary.total_received = received.Format();
  summary.total_pis = pis.Format();
  summary.total_cofins = cofins.Format();
  Check(*company, summary);
  WriteEntry(summary, received, pis, cofins);
}

// The 0000: the company and the month, and what the file does to a month the database holds:
// nothing when it is the month's current file, a refusal when an original would replace a
// rectifying return (unless --replace), else the month's rows removed first.
Importer::Company& Importer::OpenMonth(const EfdReader& reader, ImportFileSummary& summary) {
  CheckHeader(reader, values_, text_);
  const std::string cnpj(reader.Field(f0000::kCnpj));
  Company& company = CompanyOf(cnpj, text_);
  month_ = values_.Value(f0000::kDtIni).substr(0, 8) + "01";
  month_number_ = DateNumber(month_);

  summary.company = company.code;
  summary.cnpj = cnpj;
  summary.month = month_.substr(5, 2) + "/" + month_.substr(0, 4);
  summary.rectifying = planned_->rectifying;
  const int64_t current = CurrentEntry(db_, company.code, month_);
  if (current != 0) {
    // The summary of a file that changes nothing: the figures of its book entry.
    const auto summarize = [&](const EntryFigures& entry) {
      summary.unchanged = true;
      summary.units = entry.units;
      summary.f200 = entry.f200;
      summary.f205 = entry.f205;
      summary.f210 = entry.f210;
      std::string* sums[] = {&summary.total_received, &summary.total_pis, &summary.total_cofins};
      for (int i = 0; i < 3; ++i) {
        int64_t cents = 0;
        ParseCents(entry.sums[i], cents);
        *sums[i] = FormatCents(cents, true);
      }
      summary.warnings = entry.warnings;
    };
    const std::optional<EntryFigures> held = tables_.Entry(current);
    if (held && held->sha256 == planned_->digest.sha256) {
      summarize(*held);
      return company;
    }
    if (held && held->type == "1" && !summary.rectifying && !options_->replace) {
      // The very original that a rectifying return of the month has already replaced (a
      // folder imported again): it was imported then, and it changes nothing now.
      if (const std::optional<EntryFigures> superseded =
              tables_.ReplacedEntry(company.code, month_, planned_->digest.sha256)) {
        summarize(*superseded);
        return company;
      }
      throw Exception(planned_->path + ": o mês " + summary.month + " da empresa " +
                      std::to_string(company.code) + " vem da retificadora '" + held->file +
                      "'; o original '" + planned_->base +
                      "' não a substitui (use --replace para substituí-la)");
    }
    tables_.MarkReplaced(current);
    summary.replaced = true;
  }
  if (tables_.RemoveMonthRows(company.code, month_) > 0) summary.replaced = true;
  if (largest_entry_ < 0) largest_entry_ = tables_.LargestEntry();
  entry_ = ++largest_entry_;
  return company;
}

// The checks of the file's records and of its units against the company's month before, as
// warnings on stderr (at most 20, then a count) and as the entry's warnings.
void Importer::Check(Company& company, ImportFileSummary& summary) {
  std::vector<CheckWarning> warnings = CheckReturn(planned_->base, record_0000_, filed_units_);
  const std::string before = MonthBefore(month_);
  const auto in_run = company.checked_months.find(DateNumber(before));
  std::vector<FiledUnitMonth> loaded;
  const std::vector<FiledUnitMonth>* previous = nullptr;
  if (in_run != company.checked_months.end()) {
    previous = &in_run->second;
  } else if (const int64_t entry = CurrentEntry(db_, company.code, before); entry != 0) {
    loaded = LoadUnits(db_, entry);
    previous = &loaded;
  }
  if (previous != nullptr) {
    std::vector<CheckWarning> carried = CheckCarryOver(*previous, filed_units_);
    warnings.insert(warnings.end(), std::make_move_iterator(carried.begin()),
                    std::make_move_iterator(carried.end()));
  }
  summary.warnings = static_cast<int64_t>(warnings.size());
  if (options_->warnings != nullptr) {
    constexpr std::size_t kShown = 20;
    for (std::size_t i = 0; i < warnings.size() && i < kShown; ++i) {
      options_->warnings(options_->context, FormatWarning(warnings[i]));
    }
    if (warnings.size() > kShown) {
      options_->warnings(options_->context, "krw: aviso: " + planned_->base + ": mais " +
                                                std::to_string(warnings.size() - kShown) +
                                                " avisos (" + std::to_string(warnings.size()) +
                                                " ao todo)");
    }
  }
  if (options_->strict && !warnings.empty()) {
    throw Exception(planned_->path + ": a conferência deu " + std::to_string(warnings.size()) +
                    (warnings.size() == 1 ? " aviso" : " avisos") +
                    " e --strict os trata como erros; nada foi importado");
  }
  warnings_ = std::move(warnings);
  // A later file of the company is of this month or a later one: it needs this month, or the
  // one before it when it replaces this month.
  company.checked_months.erase(company.checked_months.begin(),
                               company.checked_months.lower_bound(DateNumber(before)));
  company.checked_months[month_number_] = std::move(filed_units_);
  filed_units_.clear();
}

// The file's entry in the book, with its warnings; the month after, when the book holds it from
// an earlier run, checked again against this one.
void Importer::WriteEntry(const ImportFileSummary& summary, const DecimalSum& received,
                          const DecimalSum& pis, const DecimalSum& cofins) {
  NewEntry e;
  e.id = entry_;
  e.company = summary.company;
  e.cnpj = summary.cnpj;
  e.month = month_;
  e.type = record_0000_.fields[f0000::kTipoEscrit - 1];
  e.previous_receipt = record_0000_.fields[f0000::kNumRecAnterior - 1];
  for (std::size_t i = 0; i < record_0000_.fields.size(); ++i) {
    if (i > 0) e.record_0000.push_back('|');
    e.record_0000 += record_0000_.fields[i];
  }
  e.file = planned_->base;
  e.size = planned_->digest.size;
  e.sha256 = planned_->digest.sha256;
  e.imported_at = imported_at_;
  e.units = summary.units;
  e.f200 = summary.f200;
  e.f205 = summary.f205;
  e.f210 = summary.f210;
  e.sums[0] = received.Decimal();
  e.sums[1] = pis.Decimal();
  e.sums[2] = cofins.Decimal();
  e.warnings = summary.warnings;
  tables_.InsertEntry(e);
  if (!warnings_.empty()) StoreWarnings(db_, entry_, warnings_, false);
  warnings_.clear();
  const std::string after = MonthAfter(month_);
  if (CurrentEntry(db_, summary.company, after) != 0) RecheckCarryOver(db_, summary.company, after);
}

// The current record's fields as filed: REG, then each field decoded.
FiledRecord Importer::Filed(const EfdReader& reader) const {
  FiledRecord record;
  record.line = static_cast<int64_t>(reader.Line());
  record.fields.reserve(reader.FieldCount());
  for (std::size_t number = 1; number <= reader.FieldCount(); ++number) {
    reader.Decode(reader.Field(number), record.fields.emplace_back());
  }
  return record;
}

// The company whose CNPJ has the same first 8 digits (the lowest code of several), or a new one.
Importer::Company& Importer::CompanyOf(const std::string& cnpj, const std::string& name) {
  if (!companies_loaded_) {
    for (const auto& [code, filed_cnpj] : tables_.Companies()) {
      largest_company_ = std::max(largest_company_, code);
      const std::string digits = DigitsOf(filed_cnpj);
      if (digits.size() >= 8) roots_.emplace(digits.substr(0, 8), code);
    }
    companies_loaded_ = true;
  }
  const std::string root = cnpj.substr(0, 8);
  auto found = roots_.find(root);
  if (found == roots_.end()) {
    const int64_t code = ++largest_company_;
    tables_.InsertCompany(code, name, cnpj);
    found = roots_.emplace(root, code).first;
  }
  Company& company = companies_[found->second];
  company.code = found->second;
  return company;
}

// The establishment of the company with this CNPJ, or a new one named `name`.
int64_t Importer::EstablishmentCode(Company& company, const std::string& cnpj,
                                    const std::string& name) {
  if (!company.loaded) {
    for (const auto& [code, filed_cnpj] : tables_.Establishments(company.code)) {
      company.largest_establishment = std::max(company.largest_establishment, code);
      company.by_cnpj.emplace(DigitsOf(filed_cnpj), code);
    }
    company.loaded = true;
  }
  const auto found = company.by_cnpj.find(cnpj);
  if (found != company.by_cnpj.end()) return found->second;
  const int64_t code = ++company.largest_establishment;
  tables_.InsertEstablishment(company.code, code, name, cnpj);
  company.by_cnpj.emplace(cnpj, code);
  return code;
}

// The establishment's units, loaded from the database the first time the run needs them.
Importer::Establishment& Importer::EstablishmentOf(Company& owner, int64_t code) {
  std::unique_ptr<Establishment>& slot = establishments_[{owner.code, code}];
  if (slot) return *slot;
  slot = std::make_unique<Establishment>();
  slot->company = &owner;
  slot->code = code;
  if (!owner.units_loaded) {
    owner.largest_unit = std::max(owner.largest_unit, tables_.LargestUnit(owner.code));
    owner.units_loaded = true;
  }
  for (KnownUnit& known : tables_.KnownUnits(owner.code, code)) {
    std::string key;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) key.push_back(kKeySeparator);
      key += known.identity[i];
    }
    const auto [entry, inserted] =
        slot->by_key.emplace(std::move(key), static_cast<uint32_t>(slot->units.size()));
    if (!inserted) continue;
    Unit& unit = slot->units.emplace_back();
    unit.number = known.number;
    unit.key = &entry->first;
    unit.latest = DateNumber(known.latest);
  }
  return *slot;
}

// The F200's unit, created when new; its register values taken when this month is its latest.
Importer::Unit& Importer::UnitOf(const EfdReader& reader, Establishment& establishment) {
  key_.clear();
  for (int field = f200::kIdentEmp; field <= f200::kCpfCnpjAdqu; ++field) {
    if (field > f200::kIdentEmp) key_.push_back(kKeySeparator);
    reader.Decode(reader.Field(field), key_);
  }
  auto found = establishment.by_key.find(key_);
  if (found == establishment.by_key.end()) {
    found =
        establishment.by_key.emplace(key_, static_cast<uint32_t>(establishment.units.size())).first;
    Unit& unit = establishment.units.emplace_back();
    unit.number = ++establishment.company->largest_unit;
    unit.key = &found->first;
    unit.is_new = true;
  }
  Unit& unit = establishment.units[found->second];
  // On a tie the later file, and within a file the later F200, wins.
  if (month_number_ >= unit.latest) {
    unit.latest = month_number_;
    unit.values.clear();
    AppendText(reader, f200::kIdentEmp, kIdentEmpChars, unit.values);
    unit.values.push_back(kKeySeparator);
    AppendText(reader, f200::kCpfCnpjAdqu, kCpfCnpjChars, unit.values);
    unit.values.push_back(kKeySeparator);
    if (!values_.Null(f200::kDtOper)) unit.values += values_.Value(f200::kDtOper);
    unit.values.push_back(kKeySeparator);
    AppendText(reader, f200::kIndOper, kIndicatorChars, unit.values);
    unit.values.push_back(kKeySeparator);
    AppendText(reader, f200::kUnidImob, kIndicatorChars, unit.values);
    unit.dirty = true;
  } else {
    // The texts are checked whichever month wins, so that the file order never decides
    // whether a file is refused.
    TakeText(reader, f200::kIdentEmp, kIdentEmpChars, text_);
    TakeText(reader, f200::kCpfCnpjAdqu, kCpfCnpjChars, text_);
    TakeText(reader, f200::kIndOper, kIndicatorChars, text_);
    TakeText(reader, f200::kUnidImob, kIndicatorChars, text_);
  }
  return unit;
}

void Importer::TakeText(const EfdReader& reader, std::size_t field, std::size_t limit,
                        std::string& out) {
  out.clear();
  reader.Decode(reader.Field(field), out);
  CheckLength(reader, kF200.Name(field), out, limit);
}

void Importer::AppendText(const EfdReader& reader, std::size_t field, std::size_t limit,
                          std::string& out) {
  TakeText(reader, field, limit, text_);
  out += text_;
}

}  // namespace krw::import
