// The mapping of EFD-Contribuições records to the host's tables, and the run's one transaction.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/import_connection.h"
#include "import/book_store.h"
#include "import/efd_checks.h"
#include "import/efd_reader.h"
#include "krw/host/connection.h"
#include "krw/host/import.h"
#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw {
namespace {

using import::EfdReader;

// ---------------------------------------------------------------------------------------------
// The records read, field by field as the layout numbers them (1 is REG).

enum class Kind : uint8_t {
  kText,
  kNumber,  // digits[,digits], not stored
  kAmount,  // digits[,digits], stored in a NUMERIC(15,2)
  kCst,     // digits, stored as an integer
  kDate,    // ddmmaaaa
};

struct FieldSpec {
  const char* name;
  Kind kind;
};

constexpr FieldSpec k0000[] = {
    {"REG", Kind::kText},
    {"COD_VER", Kind::kText},
    {"TIPO_ESCRIT", Kind::kText},
    {"IND_SIT_ESP", Kind::kText},
    {"NUM_REC_ANTERIOR", Kind::kText},
    {"DT_INI", Kind::kDate},
    {"DT_FIN", Kind::kDate},
    {"NOME", Kind::kText},
    {"CNPJ", Kind::kText},
    {"UF", Kind::kText},
    {"COD_MUN", Kind::kText},
    {"SUFRAMA", Kind::kText},
    {"IND_NAT_PJ", Kind::kText},
    {"IND_ATIV", Kind::kText},
};
constexpr FieldSpec k0140[] = {
    {"REG", Kind::kText},     {"COD_EST", Kind::kText}, {"NOME", Kind::kText},
    {"CNPJ", Kind::kText},    {"UF", Kind::kText},      {"IE", Kind::kText},
    {"COD_MUN", Kind::kText}, {"IM", Kind::kText},      {"SUFRAMA", Kind::kText},
};
constexpr FieldSpec kF010[] = {{"REG", Kind::kText}, {"CNPJ", Kind::kText}};
constexpr FieldSpec kF200[] = {
    {"REG", Kind::kText},
    {"IND_OPER", Kind::kText},
    {"UNID_IMOB", Kind::kText},
    {"IDENT_EMP", Kind::kText},
    {"DESC_UNID_IMOB", Kind::kText},
    {"NUM_CONT", Kind::kText},
    {"CPF_CNPJ_ADQU", Kind::kText},
    {"DT_OPER", Kind::kDate},
    {"VL_TOT_VEND", Kind::kNumber},
    {"VL_REC_ACUM", Kind::kNumber},
    {"VL_TOT_REC", Kind::kAmount},
    {"CST_PIS", Kind::kCst},
    {"VL_BC_PIS", Kind::kAmount},
    {"ALIQ_PIS", Kind::kNumber},
    {"VL_PIS", Kind::kAmount},
    {"CST_COFINS", Kind::kCst},
    {"VL_BC_COFINS", Kind::kNumber},
    {"ALIQ_COFINS", Kind::kNumber},
    {"VL_COFINS", Kind::kAmount},
    {"PERC_REC_RECEB", Kind::kNumber},
    {"IND_NAT_EMP", Kind::kText},
    {"INF_COMP", Kind::kText},
};
constexpr FieldSpec kF205[] = {
    {"REG", Kind::kText},
    {"VL_CUS_INC_ACUM_ANT", Kind::kNumber},
    {"VL_CUS_INC_PER_ESC", Kind::kNumber},
    {"VL_CUS_INC_ACUM", Kind::kNumber},
    {"VL_EXC_BC_CUS_INC_ACUM", Kind::kNumber},
    {"VL_BC_CUS_INC", Kind::kAmount},
    {"CST_PIS", Kind::kCst},
    {"ALIQ_PIS", Kind::kNumber},
    {"VL_CRED_PIS_ACUM", Kind::kNumber},
    {"VL_CRED_PIS_DESC_ANT", Kind::kNumber},
    {"VL_CRED_PIS_DESC", Kind::kAmount},
    {"VL_CRED_PIS_DESC_FUT", Kind::kNumber},
    {"CST_COFINS", Kind::kCst},
    {"ALIQ_COFINS", Kind::kNumber},
    {"VL_CRED_COFINS_ACUM", Kind::kNumber},
    {"VL_CRED_COFINS_DESC_ANT", Kind::kNumber},
    {"VL_CRED_COFINS_DESC", Kind::kAmount},
    {"VL_CRED_COFINS_DESC_FUT", Kind::kNumber},
};
constexpr FieldSpec kF210[] = {
    {"REG", Kind::kText},
    {"VL_CUS_ORC", Kind::kNumber},
    {"VL_EXC", Kind::kNumber},
    {"VL_CUS_ORC_AJU", Kind::kAmount},
    {"VL_BC_CRED", Kind::kAmount},
    {"CST_PIS", Kind::kCst},
    {"ALIQ_PIS", Kind::kNumber},
    {"VL_CRED_PIS_UTIL", Kind::kAmount},
    {"CST_COFINS", Kind::kCst},
    {"ALIQ_COFINS", Kind::kNumber},
    {"VL_CRED_COFINS_UTIL", Kind::kAmount},
};

template <std::size_t N>
constexpr std::pair<const FieldSpec*, std::size_t> LayoutOf(const FieldSpec (&fields)[N]) {
  return {fields, N};
}

// NUMERIC(15,2) holds 13 digits before the point.
constexpr std::size_t kAmountWholeDigits = 13;
// VARCHAR lengths of the register and company columns, in characters, checked here so that both
// backends refuse the same texts.
constexpr std::size_t kNameChars = 100;
constexpr std::size_t kIdentEmpChars = 60;
constexpr std::size_t kCpfCnpjChars = 14;
constexpr std::size_t kIndicatorChars = 2;

std::size_t CodePoints(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string DigitsOf(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

bool Is14Digits(std::string_view text) {
  if (text.size() != 14) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The parsed values of the current record: a number with a point, a date 'aaaa-mm-dd', a CST as
// an integer; texts stay in the reader until they are decoded.
class RecordValues {
 public:
  // Checks the field count and every number, CST and date of the current record.
  void Read(const EfdReader& reader, std::pair<const FieldSpec*, std::size_t> layout) {
    const auto [fields, count] = layout;
    if (reader.FieldCount() != count) {
      reader.FailRecord(std::to_string(reader.FieldCount()) + " campos, o leiaute tem " +
                        std::to_string(count));
    }
    if (values_.size() < count + 1) {
      values_.resize(count + 1);
      null_.resize(count + 1);
      integers_.resize(count + 1);
    }
    for (std::size_t number = 2; number <= count; ++number) {
      const FieldSpec& spec = fields[number - 1];
      const std::string_view raw = reader.Field(number);
      null_[number] = raw.empty();
      if (raw.empty() || spec.kind == Kind::kText) continue;
      std::string& value = values_[number];
      switch (spec.kind) {
        case Kind::kNumber:
          if (!import::IsAmount(raw)) FailAmount(reader, spec, raw);
          break;
        case Kind::kAmount: {
          if (!import::ParseAmount(raw, value)) FailAmount(reader, spec, raw);
          const std::string_view whole = std::string_view(value).substr(0, value.find('.'));
          const std::size_t first = whole.find_first_not_of('0');
          if (first != std::string_view::npos && whole.size() - first > kAmountWholeDigits) {
            Fail(reader, spec, raw, "tem mais de 13 dígitos antes da vírgula");
          }
          break;
        }
        case Kind::kCst: {
          int64_t cst = 0;
          for (const char c : raw) {
            if (c < '0' || c > '9') Fail(reader, spec, raw, "não é um CST (só dígitos)");
            cst = cst * 10 + (c - '0');
            if (cst > 999999999) Fail(reader, spec, raw, "não é um CST (só dígitos)");
          }
          integers_[number] = cst;
          break;
        }
        case Kind::kDate:
          if (!import::ParseDate(raw, value)) {
            Fail(reader, spec, raw, "não é uma data no formato ddmmaaaa");
          }
          break;
        case Kind::kText:
          break;
      }
    }
  }

  bool Null(std::size_t number) const { return null_[number]; }
  const std::string& Value(std::size_t number) const { return values_[number]; }
  int64_t Integer(std::size_t number) const { return integers_[number]; }

  // A sign is named: the layout's numbers have none, and "-1,00" is otherwise a number.
  [[noreturn]] static void FailAmount(const EfdReader& reader, const FieldSpec& spec,
                                      std::string_view raw) {
    if (raw.size() > 1 && raw[0] == '-' && import::IsAmount(raw.substr(1))) {
      Fail(reader, spec, raw, "é negativo; o leiaute não tem sinal");
    }
    Fail(reader, spec, raw, "não é um valor");
  }

  [[noreturn]] static void Fail(const EfdReader& reader, const FieldSpec& spec,
                                std::string_view raw, const char* message) {
    std::string shown;
    reader.Decode(raw, shown);
    reader.FailField(spec.name, "'" + shown + "' " + message);
  }

 private:
  std::vector<std::string> values_;
  std::vector<char> null_;
  std::vector<int64_t> integers_;
};

// An exact sum of amounts written `digits[.digits]`, to the billionth.
class DecimalSum {
 public:
  void Add(std::string_view amount) {
    const std::size_t point = amount.find('.');
    uint64_t whole = 0;
    for (const char c : amount.substr(0, point))
      whole = whole * 10 + static_cast<uint64_t>(c - '0');
    uint64_t nanos = 0;
    if (point != std::string_view::npos) {
      const std::string_view fraction = amount.substr(point + 1);
      uint64_t scale = 100000000;
      for (std::size_t i = 0; i < fraction.size() && i < 9; ++i, scale /= 10) {
        nanos += static_cast<uint64_t>(fraction[i] - '0') * scale;
      }
    }
    whole_ += whole;
    nanos_ += nanos;
    if (nanos_ >= 1000000000) {
      whole_ += nanos_ / 1000000000;
      nanos_ %= 1000000000;
    }
  }

  // The sum as 'digits.dd', half away from zero, for a NUMERIC column.
  std::string Decimal() const {
    const auto [whole, cents] = Cents();
    return std::to_string(whole) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
  }

  // pt_BR "#,##0.00", half away from zero.
  std::string Format() const {
    const auto [whole, cents] = Cents();
    const std::string digits = std::to_string(whole);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
      out.push_back(digits[i]);
    }
    out.push_back(',');
    out.push_back(static_cast<char>('0' + cents / 10));
    out.push_back(static_cast<char>('0' + cents % 10));
    return out;
  }

 private:
  std::pair<uint64_t, uint64_t> Cents() const {
    uint64_t whole = whole_;
    uint64_t cents = nanos_ / 10000000;
    if (nanos_ % 10000000 >= 5000000) ++cents;
    if (cents == 100) {
      ++whole;
      cents = 0;
    }
    return {whole, cents};
  }

  uint64_t whole_ = 0;
  uint64_t nanos_ = 0;
};

// 'aaaa-mm-01' of the month after the one of 'aaaa-mm-dd'.
std::string NextMonthStart(const std::string& date) {
  int year = std::stoi(date.substr(0, 4));
  int month = std::stoi(date.substr(5, 2)) + 1;
  if (month > 12) {
    month = 1;
    ++year;
  }
  std::string text = std::to_string(year);
  text.insert(0, 4 - std::min<std::size_t>(4, text.size()), '0');
  return text + (month < 10 ? "-0" : "-") + std::to_string(month) + "-01";
}

// ---------------------------------------------------------------------------------------------

// The four texts of a unit's identity, joined by a separator no decoded text holds (the reader
// refuses control bytes).
constexpr char kKeySeparator = '\x1F';

// Kept small: a run holds every unit of the establishments it meets.
struct Unit {
  int64_t number = 0;
  const std::string* key = nullptr;  // the identity, owned by the establishment's map
  // The register row's values from the F200 of the latest month: IDENT_EMP, CPF_CNPJ_ADQU,
  // DT_OPER ('aaaa-mm-dd'), IND_OPER and UNID_IMOB, joined by the key separator (empty is NULL).
  std::string values;
  int32_t latest = 0;      // aaaammdd of the first day of that month
  uint32_t last_file = 0;  // the run's file (from 1) that last named the unit
  bool is_new = false;
  bool dirty = false;
};

// 'aaaa-mm-dd' as aaaammdd, and back.
int32_t DateNumber(std::string_view iso) {
  int32_t number = 0;
  for (const char c : iso.substr(0, 10)) {
    if (c >= '0' && c <= '9') number = number * 10 + (c - '0');
  }
  return number;
}
std::string DateText(int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(number / 10000),
                static_cast<int>(number / 100 % 100), static_cast<int>(number % 100));
  return text;
}

// The parts of `packed`, joined by the key separator.
template <std::size_t N>
void Unpack(std::string_view packed, std::string_view (&parts)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t end = packed.find(kKeySeparator);
    parts[i] = packed.substr(0, end);
    packed = end == std::string_view::npos ? std::string_view() : packed.substr(end + 1);
  }
}

struct Company {
  int64_t code = 0;
  bool loaded = false;
  int64_t largest_establishment = 0;
  std::map<std::string, int64_t> by_cnpj;  // 14 digits -> CODIGOESTAB
  // Unit codes are the company's: a new unit takes the largest code of any of its
  // establishments + 1, so that a code names one unit of the company.
  bool units_loaded = false;
  int64_t largest_unit = 0;
  // The run's latest current units of its months (aaaammdd of the first day), for the
  // month-to-month checks of the month after.
  std::map<int32_t, std::vector<import::FiledUnitMonth>> checked_months;
};

struct Establishment {
  Company* company = nullptr;
  int64_t code = 0;
  std::deque<Unit> units;
  std::unordered_map<std::string, uint32_t> by_key;
};

// The 0000's required fields, its CNPJ and its month; `name` gets its NOME.
void CheckHeader(const EfdReader& reader, const RecordValues& values, std::string& name) {
  for (const std::size_t field : {std::size_t{6}, std::size_t{7}, std::size_t{9}}) {
    if (values.Null(field)) reader.FailField(k0000[field - 1].name, "campo obrigatório vazio");
  }
  const std::string_view cnpj = reader.Field(9);
  if (!Is14Digits(cnpj)) RecordValues::Fail(reader, k0000[8], cnpj, "não é um CNPJ de 14 dígitos");
  const std::string& start = values.Value(6);
  const std::string& end = values.Value(7);
  if (end < start) {
    reader.FailField("DT_FIN", "'" + std::string(reader.Field(7)) + "' é anterior a DT_INI '" +
                                   std::string(reader.Field(6)) + "'");
  }
  if (end.compare(0, 7, start, 0, 7) != 0) {
    reader.FailField("DT_FIN", "'" + std::string(reader.Field(7)) +
                                   "' está em outro mês que DT_INI '" +
                                   std::string(reader.Field(6)) + "'");
  }
  name.clear();
  reader.Decode(reader.Field(8), name);
  if (CodePoints(name) > kNameChars) {
    reader.FailField("NOME",
                     "'" + name + "' tem mais de " + std::to_string(kNameChars) + " caracteres");
  }
}

// A file of the run as its 0000 places it, read before any is imported so that the run can go
// in its order.
struct PlannedFile {
  std::string path;  // as given
  std::string base;  // the base name, as the book and the warnings name it
  import::FileDigest digest;
  std::string root;   // the company: the CNPJ's first 8 digits
  int32_t month = 0;  // aaaammdd of DT_INI's month's first day
  bool rectifying = false;
  std::size_t given = 0;  // its place on the command line
  std::FILE* spooled = nullptr;  // the copy of a pipe or FIFO (ImportInputs), else null
};

PlannedFile Plan(const std::string& path, std::size_t given, std::FILE* spooled) {
  PlannedFile planned;
  planned.path = path;
  planned.given = given;
  planned.spooled = spooled;
  {
    EfdReader reader(path, path, spooled);
    reader.Header();
    RecordValues values;
    values.Read(reader, LayoutOf(k0000));
    std::string name;
    CheckHeader(reader, values, name);
    planned.root = std::string(reader.Field(9).substr(0, 8));
    planned.month = DateNumber(values.Value(6)) / 100 * 100 + 1;
    planned.rectifying = reader.Field(3) == "1";
  }
#if defined(_WIN32)
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.find_last_of('/');
#endif
  planned.base = slash == std::string::npos ? path : path.substr(slash + 1);
  planned.digest = import::DigestFile(path, path, spooled);
  return planned;
}

// A database another program holds: SQLite's busy or locked, PostgreSQL's lock not available.
bool HeldByAnother(const EDatabaseError& e) {
  const int code = e.Code() & 0xFF;
  return code == 5 || code == 6 ||
         std::string_view(e.what()).find("SQLSTATE 55P03") != std::string_view::npos;
}

class Importer {
 public:
  Importer(data::ImportConnection& db, std::string imported_at)
      : db_(db), imported_at_(std::move(imported_at)) {
    auto keep = [&](const char* table, const char* keys, const std::vector<std::string>& columns,
                    int key_count) {
      std::string sql = std::string("INSERT INTO ") + table + " (" + keys;
      for (std::size_t i = 1; i < columns.size(); ++i) sql += ", " + columns[i];
      sql += ") VALUES (?";
      for (std::size_t i = 1; i + 1 < columns.size() + static_cast<std::size_t>(key_count); ++i) {
        sql += ", ?";
      }
      return db_.Prepare(sql + ")");
    };
    keep_f200_ = keep("EFDLIVROF200", "IDLIVRO, LINHA, CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB",
                      import::F200Columns(), 5);
    keep_f205_ = keep("EFDLIVROF205",
                      "IDLIVRO, LINHA, LINHAF200, CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB",
                      import::F205Columns(), 6);
    keep_f210_ = keep("EFDLIVROF210",
                      "IDLIVRO, LINHA, LINHAF200, CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB",
                      import::F210Columns(), 6);
    insert_sold_ = db_.Prepare(
        "INSERT INTO EFDUNIDIMOBVENDIDA (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, "
        "VLTOTREC, VLBC, CSTPIS, VLPIS, CSTCOFINS, VLCOFINS) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?)");
    insert_incurred_ = db_.Prepare(
        "INSERT INTO EFDUNIDIMOBCUSTOINC (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, "
        "VLBCCUSINC, CSTPIS, VLCREDPISDESC, CSTCOFINS, VLCREDCOFINSDESC) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert_budgeted_ = db_.Prepare(
        "INSERT INTO EFDUNIDIMOBCUSTOORC (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, "
        "SEQUENCIA, VLCUSORCAJU, VLBCCRED, CSTPIS, VLCREDPISUTIL, CSTCOFINS, VLCREDCOFINSUTIL) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  }

  ImportFileSummary ImportFile(const PlannedFile& planned, std::size_t index, std::size_t files,
                               const ImportOptions& options) {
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

  // Writes the register rows of the units whose latest month came in this run.
  void Finish() {
    std::unique_ptr<data::ImportStatement> insert_register, update_register, insert_identity,
        update_identity;
    for (auto& [key, establishment] : establishments_) {
      for (Unit& unit : establishment->units) {
        if (!unit.dirty) continue;
        if (!insert_register) {
          insert_register = db_.Prepare(
              "INSERT INTO EFDUNIDIMOBILIARIA (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, "
              "CPFCNPJADQU, DTOPER, INDOPER, UNIDIMOB) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
          update_register = db_.Prepare(
              "UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP = ?, CPFCNPJADQU = ?, DTOPER = ?, "
              "INDOPER = ?, UNIDIMOB = ? WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND "
              "NUMCADIMOB = ?");
          insert_identity = db_.Prepare(
              "INSERT INTO EFDIMPORTUNIDADE (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, "
              "DESCUNIDIMOB, NUMCONT, CPFCNPJADQU, DTINIREGISTRO) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
          update_identity = db_.Prepare(
              "UPDATE EFDIMPORTUNIDADE SET DTINIREGISTRO = ? WHERE CODIGOEMPRESA = ? AND "
              "CODIGOESTAB = ? AND NUMCADIMOB = ?");
        }
        const int64_t company = establishment->company->code;
        const int64_t code = establishment->code;
        std::string_view values[5];
        Unpack(unit.values, values);
        const std::string latest = DateText(unit.latest);
        bool insert = unit.is_new;
        if (!insert) {
          for (int i = 0; i < 5; ++i) BindTextOrNull(*update_register, i, values[i]);
          update_register->BindInteger(5, company);
          update_register->BindInteger(6, code);
          update_register->BindInteger(7, unit.number);
          // A register row removed by hand is written again.
          insert = update_register->Execute() == 0;
          update_identity->BindText(0, latest);
          update_identity->BindInteger(1, company);
          update_identity->BindInteger(2, code);
          update_identity->BindInteger(3, unit.number);
          update_identity->Add();
        }
        if (insert) {
          insert_register->BindInteger(0, company);
          insert_register->BindInteger(1, code);
          insert_register->BindInteger(2, unit.number);
          for (int i = 0; i < 5; ++i) BindTextOrNull(*insert_register, 3 + i, values[i]);
          insert_register->Add();
        }
        if (unit.is_new) {
          std::string_view parts[4];
          Unpack(*unit.key, parts);
          insert_identity->BindInteger(0, company);
          insert_identity->BindInteger(1, code);
          insert_identity->BindInteger(2, unit.number);
          for (int i = 0; i < 4; ++i) insert_identity->BindText(3 + i, parts[i]);
          insert_identity->BindText(7, latest);
          insert_identity->Add();
        }
      }
    }
  }

 private:
  static void BindTextOrNull(data::ImportStatement& statement, int index, std::string_view text) {
    if (text.empty()) {
      statement.BindNull(index);
    } else {
      statement.BindText(index, text);
    }
  }
  void BindAmount(data::ImportStatement& statement, int index, std::size_t field) const {
    if (values_.Null(field)) {
      statement.BindNull(index);
    } else {
      statement.BindText(index, values_.Value(field));
    }
  }
  void BindCst(data::ImportStatement& statement, int index, std::size_t field) const {
    if (values_.Null(field)) {
      statement.BindNull(index);
    } else {
      statement.BindInteger(index, values_.Integer(field));
    }
  }

  void Read(EfdReader& reader, ImportFileSummary& summary, ImportProgress progress, void* context,
            std::size_t files) {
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
        values_.Read(reader, LayoutOf(k0000));
        record_0000_ = Filed(reader);
        company = &OpenMonth(reader, summary);
        if (summary.unchanged) return;
        continue;
      }
      if (reg == "0000") {
        reader.FailRecord("segundo registro 0000 (o primeiro está na linha 1)");
      } else if (reg == "0140") {
        values_.Read(reader, LayoutOf(k0140));
        const std::string_view cnpj = reader.Field(4);
        if (cnpj.empty()) reader.FailField("CNPJ", "campo obrigatório vazio");
        if (!Is14Digits(cnpj)) {
          RecordValues::Fail(reader, k0140[3], cnpj, "não é um CNPJ de 14 dígitos");
        }
        text_.clear();
        reader.Decode(reader.Field(3), text_);
        if (CodePoints(text_) > kNameChars) {
          reader.FailField(
              "NOME", "'" + text_ + "' tem mais de " + std::to_string(kNameChars) + " caracteres");
        }
        listed[std::string(cnpj)] = EstablishmentCode(*company, std::string(cnpj), text_);
      } else if (reg == "F010") {
        values_.Read(reader, LayoutOf(kF010));
        const std::string_view cnpj = reader.Field(2);
        const auto found = listed.find(std::string(cnpj));
        if (found == listed.end()) {
          RecordValues::Fail(reader, kF010[1], cnpj, "não consta de nenhum registro 0140");
        }
        establishment = &EstablishmentOf(*company, found->second);
        parent_line = 0;
      } else if (reg == "F200") {
        values_.Read(reader, LayoutOf(kF200));
        if (establishment == nullptr) reader.FailRecord("registro antes de qualquer F010");
        Unit& unit = UnitOf(reader, *establishment);
        if (unit.last_file != file_index_) {
          unit.last_file = file_index_;
          ++summary.units;
        }
        InsertSold(*establishment, unit);
        import::FiledUnitMonth& filed = filed_units_.emplace_back();
        filed.unit_key = import::UnitKey(company->code, establishment->code, unit.number);
        filed.year = month_number_ / 10000;
        filed.month = month_number_ / 100 % 100;
        filed.file = planned_->base;
        filed.f200 = Filed(reader);
        Keep(*keep_f200_, filed.f200, *establishment, unit, 0);
        if (!values_.Null(11)) received.Add(values_.Value(11));
        if (!values_.Null(15)) pis.Add(values_.Value(15));
        if (!values_.Null(19)) cofins.Add(values_.Value(19));
        ++summary.f200;
        parent_line = reader.Line();
        parent_unit = &unit;
        parent_has_f205 = false;
        sequence = 0;
      } else if (reg == "F205") {
        values_.Read(reader, LayoutOf(kF205));
        if (parent_line == 0) reader.FailRecord("registro sem o F200 a que pertence");
        if (parent_has_f205) {
          reader.FailRecord("segundo F205 sob o F200 da linha " + std::to_string(parent_line));
        }
        parent_has_f205 = true;
        InsertIncurred(*establishment, *parent_unit);
        filed_units_.back().f205 = Filed(reader);
        Keep(*keep_f205_, *filed_units_.back().f205, *establishment, *parent_unit, parent_line);
        ++summary.f205;
      } else if (reg == "F210") {
        values_.Read(reader, LayoutOf(kF210));
        if (parent_line == 0) reader.FailRecord("registro sem o F200 a que pertence");
        InsertBudgeted(*establishment, *parent_unit, ++sequence);
        Keep(*keep_f210_, filed_units_.back().f210.emplace_back(Filed(reader)), *establishment,
             *parent_unit, parent_line);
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
  Company& OpenMonth(const EfdReader& reader, ImportFileSummary& summary) {
    CheckHeader(reader, values_, text_);
    const std::string_view cnpj = reader.Field(9);
    Company& company = CompanyOf(std::string(cnpj), text_);
    month_ = values_.Value(6).substr(0, 8) + "01";
    month_number_ = DateNumber(month_);
    const std::string next = NextMonthStart(month_);

    summary.company = company.code;
    summary.cnpj = std::string(cnpj);
    summary.month = month_.substr(5, 2) + "/" + month_.substr(0, 4);
    summary.rectifying = planned_->rectifying;
    const int64_t current = import::CurrentEntry(db_, company.code, month_);
    if (current != 0) {
      // The summary of a file that changes nothing: the figures of its book entry.
      const auto summarize = [&](const auto& entry) {
        summary.unchanged = true;
        summary.units = entry->ColumnInteger(3);
        summary.f200 = entry->ColumnInteger(4);
        summary.f205 = entry->ColumnInteger(5);
        summary.f210 = entry->ColumnInteger(6);
        std::string* sums[] = {&summary.total_received, &summary.total_pis, &summary.total_cofins};
        for (int i = 0; i < 3; ++i) {
          int64_t cents = 0;
          import::ParseCents(entry->ColumnText(7 + i), cents);
          *sums[i] = import::FormatCents(cents, true);
        }
        summary.warnings = entry->ColumnInteger(10);
      };
      static constexpr const char* kEntryFigures =
          "SELECT TIPOESCRIT, SHA256, ARQUIVO, UNIDADES, QTDF200, QTDF205, QTDF210, VLTOTREC, "
          "VLPIS, VLCOFINS, AVISOS FROM EFDLIVRO ";
      const auto entry = db_.Prepare(std::string(kEntryFigures) + "WHERE IDLIVRO = ?");
      entry->BindInteger(0, current);
      std::string held_type, held_sha, held_file;
      while (entry->Step()) {
        held_type = entry->ColumnText(0);
        held_sha = entry->ColumnText(1);
        held_file = entry->ColumnText(2);
        if (held_sha == planned_->digest.sha256) summarize(entry);
      }
      if (summary.unchanged) return company;
      if (held_type == "1" && !summary.rectifying && !options_->replace) {
        // The very original that a rectifying return of the month has already replaced (a
        // folder imported again): it was imported then, and it changes nothing now.
        const auto superseded = db_.Prepare(
            std::string(kEntryFigures) +
            "WHERE CODIGOEMPRESA = ? AND COMPETENCIA = ? AND SHA256 = ? AND SITUACAO = ? "
            "ORDER BY IDLIVRO DESC");
        superseded->BindInteger(0, company.code);
        superseded->BindText(1, month_);
        superseded->BindText(2, planned_->digest.sha256);
        superseded->BindText(3, import::kReplaced);
        while (superseded->Step()) {
          if (!summary.unchanged) summarize(superseded);
        }
        if (summary.unchanged) return company;
        throw Exception(planned_->path + ": o mês " + summary.month + " da empresa " +
                        std::to_string(company.code) + " vem da retificadora '" + held_file +
                        "'; o original '" + planned_->base +
                        "' não a substitui (use --replace para substituí-la)");
      }
      const auto replaced = db_.Prepare("UPDATE EFDLIVRO SET SITUACAO = ? WHERE IDLIVRO = ?");
      replaced->BindText(0, import::kReplaced);
      replaced->BindInteger(1, current);
      replaced->Execute();
      summary.replaced = true;
    }
    int64_t removed = 0;
    for (const char* table : {"EFDUNIDIMOBVENDIDA", "EFDUNIDIMOBCUSTOINC", "EFDUNIDIMOBCUSTOORC"}) {
      auto& statement = remove_month_[table];
      if (!statement) {
        statement = db_.Prepare(std::string("DELETE FROM ") + table +
                                " WHERE CODIGOEMPRESA = ? AND COMPRECEB >= ? AND COMPRECEB < ?");
      }
      statement->BindInteger(0, company.code);
      statement->BindText(1, month_);
      statement->BindText(2, next);
      removed += statement->Execute();
    }
    if (removed > 0) summary.replaced = true;
    if (largest_entry_ < 0) {
      const auto largest = db_.Prepare("SELECT MAX(IDLIVRO) FROM EFDLIVRO");
      largest_entry_ = 0;
      while (largest->Step()) {
        if (!largest->ColumnIsNull(0)) largest_entry_ = largest->ColumnInteger(0);
      }
    }
    entry_ = ++largest_entry_;
    return company;
  }

  // The checks of the file's records and of its units against the company's month before, as
  // warnings on stderr (at most 20, then a count) and as the entry's warnings.
  void Check(Company& company, ImportFileSummary& summary) {
    std::vector<import::CheckWarning> warnings =
        import::CheckReturn(planned_->base, record_0000_, filed_units_);
    const std::string before = import::MonthBefore(month_);
    const auto in_run = company.checked_months.find(DateNumber(before));
    std::vector<import::FiledUnitMonth> loaded;
    const std::vector<import::FiledUnitMonth>* previous = nullptr;
    if (in_run != company.checked_months.end()) {
      previous = &in_run->second;
    } else if (const int64_t entry = import::CurrentEntry(db_, company.code, before); entry != 0) {
      loaded = import::LoadUnits(db_, entry);
      previous = &loaded;
    }
    if (previous != nullptr) {
      std::vector<import::CheckWarning> carried = import::CheckCarryOver(*previous, filed_units_);
      warnings.insert(warnings.end(), std::make_move_iterator(carried.begin()),
                      std::make_move_iterator(carried.end()));
    }
    summary.warnings = static_cast<int64_t>(warnings.size());
    if (options_->warnings != nullptr) {
      constexpr std::size_t kShown = 20;
      for (std::size_t i = 0; i < warnings.size() && i < kShown; ++i) {
        options_->warnings(options_->context, import::FormatWarning(warnings[i]));
      }
      if (warnings.size() > kShown) {
        options_->warnings(options_->context,
                           "krw: aviso: " + planned_->base + ": mais " +
                               std::to_string(warnings.size() - kShown) + " avisos (" +
                               std::to_string(warnings.size()) + " ao todo)");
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
  void WriteEntry(const ImportFileSummary& summary, const DecimalSum& received,
                  const DecimalSum& pis, const DecimalSum& cofins) {
    if (!insert_entry_) {
      insert_entry_ = db_.Prepare(
          "INSERT INTO EFDLIVRO (IDLIVRO, CODIGOEMPRESA, CNPJ, COMPETENCIA, TIPOESCRIT, "
          "NUMRECANTERIOR, REGISTRO0000, ARQUIVO, TAMANHO, SHA256, IMPORTADOEM, UNIDADES, QTDF200, "
          "QTDF205, QTDF210, VLTOTREC, VLPIS, VLCOFINS, AVISOS, SITUACAO) VALUES (?, ?, ?, ?, ?, ?, "
          "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    }
    data::ImportStatement& s = *insert_entry_;
    std::string line_0000;
    for (std::size_t i = 0; i < record_0000_.fields.size(); ++i) {
      if (i > 0) line_0000.push_back('|');
      line_0000 += record_0000_.fields[i];
    }
    const std::string sums[] = {received.Decimal(), pis.Decimal(), cofins.Decimal()};
    s.BindInteger(0, entry_);
    s.BindInteger(1, summary.company);
    s.BindText(2, summary.cnpj);
    s.BindText(3, month_);
    s.BindText(4, record_0000_.fields[2]);
    BindTextOrNull(s, 5, record_0000_.fields[4]);
    s.BindText(6, line_0000);
    s.BindText(7, planned_->base);
    s.BindInteger(8, static_cast<int64_t>(planned_->digest.size));
    s.BindText(9, planned_->digest.sha256);
    s.BindText(10, imported_at_);
    s.BindInteger(11, summary.units);
    s.BindInteger(12, summary.f200);
    s.BindInteger(13, summary.f205);
    s.BindInteger(14, summary.f210);
    for (int i = 0; i < 3; ++i) s.BindText(15 + i, sums[i]);
    s.BindInteger(18, summary.warnings);
    s.BindText(19, import::kCurrent);
    s.Execute();
    if (!warnings_.empty()) import::StoreWarnings(db_, entry_, warnings_, false);
    warnings_.clear();
    const std::string after = import::MonthAfter(month_);
    if (import::CurrentEntry(db_, summary.company, after) != 0) {
      import::RecheckCarryOver(db_, summary.company, after);
    }
  }

  // The current record's fields as filed: REG, then each field decoded.
  import::FiledRecord Filed(const EfdReader& reader) const {
    import::FiledRecord record;
    record.line = static_cast<int64_t>(reader.Line());
    record.fields.reserve(reader.FieldCount());
    for (std::size_t number = 1; number <= reader.FieldCount(); ++number) {
      reader.Decode(reader.Field(number), record.fields.emplace_back());
    }
    return record;
  }

  // A kept record: the entry, its line, the F200's line for an F205 or F210 (`parent_line` not
  // 0), its unit, then its fields as filed (an empty one NULL).
  void Keep(data::ImportStatement& s, const import::FiledRecord& record,
            const Establishment& establishment, const Unit& unit, std::size_t parent_line) {
    s.BindInteger(0, entry_);
    s.BindInteger(1, record.line);
    int next = 2;
    if (parent_line != 0) s.BindInteger(next++, static_cast<int64_t>(parent_line));
    s.BindInteger(next++, establishment.company->code);
    s.BindInteger(next++, establishment.code);
    s.BindInteger(next++, unit.number);
    for (std::size_t i = 1; i < record.fields.size(); ++i) {
      BindTextOrNull(s, next++, record.fields[i]);
    }
    s.Add();
  }

  // The company whose CNPJ has the same first 8 digits (the lowest code of several), or a new one.
  Company& CompanyOf(const std::string& cnpj, const std::string& name) {
    if (!companies_loaded_) {
      const auto select =
          db_.Prepare("SELECT CODIGOEMPRESA, CNPJ FROM EMPRESA ORDER BY CODIGOEMPRESA");
      while (select->Step()) {
        const int64_t code = select->ColumnInteger(0);
        largest_company_ = std::max(largest_company_, code);
        const std::string digits = DigitsOf(select->ColumnText(1));
        if (digits.size() >= 8) roots_.emplace(digits.substr(0, 8), code);
      }
      companies_loaded_ = true;
    }
    const std::string root = cnpj.substr(0, 8);
    auto found = roots_.find(root);
    if (found == roots_.end()) {
      const int64_t code = ++largest_company_;
      const auto insert =
          db_.Prepare("INSERT INTO EMPRESA (CODIGOEMPRESA, NOME, CNPJ) VALUES (?, ?, ?)");
      insert->BindInteger(0, code);
      insert->BindText(1, name);
      insert->BindText(2, cnpj);
      insert->Execute();
      found = roots_.emplace(root, code).first;
    }
    Company& company = companies_[found->second];
    company.code = found->second;
    return company;
  }

  // The establishment of the company with this CNPJ, or a new one named `name`.
  int64_t EstablishmentCode(Company& company, const std::string& cnpj, const std::string& name) {
    if (!company.loaded) {
      const auto select = db_.Prepare(
          "SELECT CODIGOESTAB, CNPJ FROM ESTABELECIMENTO WHERE CODIGOEMPRESA = ? ORDER BY "
          "CODIGOESTAB");
      select->BindInteger(0, company.code);
      while (select->Step()) {
        const int64_t code = select->ColumnInteger(0);
        company.largest_establishment = std::max(company.largest_establishment, code);
        company.by_cnpj.emplace(DigitsOf(select->ColumnText(1)), code);
      }
      company.loaded = true;
    }
    const auto found = company.by_cnpj.find(cnpj);
    if (found != company.by_cnpj.end()) return found->second;
    const int64_t code = ++company.largest_establishment;
    if (!insert_establishment_) {
      insert_establishment_ = db_.Prepare(
          "INSERT INTO ESTABELECIMENTO (CODIGOEMPRESA, CODIGOESTAB, NOME, CNPJ) VALUES (?, ?, ?, "
          "?)");
    }
    insert_establishment_->BindInteger(0, company.code);
    insert_establishment_->BindInteger(1, code);
    insert_establishment_->BindText(2, name);
    insert_establishment_->BindText(3, cnpj);
    insert_establishment_->Execute();
    company.by_cnpj.emplace(cnpj, code);
    return code;
  }

  // The establishment's units, loaded from the database the first time the run needs them.
  Establishment& EstablishmentOf(Company& owner, int64_t code) {
    const int64_t company = owner.code;
    std::unique_ptr<Establishment>& slot = establishments_[{company, code}];
    if (slot) return *slot;
    slot = std::make_unique<Establishment>();
    slot->company = &owner;
    slot->code = code;
    if (!owner.units_loaded) {
      for (const char* table : {"EFDUNIDIMOBILIARIA", "EFDIMPORTUNIDADE"}) {
        const auto largest = db_.Prepare(std::string("SELECT MAX(NUMCADIMOB) FROM ") + table +
                                         " WHERE CODIGOEMPRESA = ?");
        largest->BindInteger(0, company);
        while (largest->Step()) {
          if (!largest->ColumnIsNull(0)) {
            owner.largest_unit = std::max(owner.largest_unit, largest->ColumnInteger(0));
          }
        }
      }
      owner.units_loaded = true;
    }
    const auto identities = db_.Prepare(
        "SELECT NUMCADIMOB, IDENTEMP, DESCUNIDIMOB, NUMCONT, CPFCNPJADQU, DTINIREGISTRO FROM "
        "EFDIMPORTUNIDADE WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? ORDER BY NUMCADIMOB");
    identities->BindInteger(0, company);
    identities->BindInteger(1, code);
    while (identities->Step()) {
      std::string key;
      for (int i = 1; i <= 4; ++i) {
        if (i > 1) key.push_back(kKeySeparator);
        key += identities->ColumnText(i);
      }
      const auto [entry, inserted] =
          slot->by_key.emplace(std::move(key), static_cast<uint32_t>(slot->units.size()));
      if (!inserted) continue;
      Unit& unit = slot->units.emplace_back();
      unit.number = identities->ColumnInteger(0);
      unit.key = &entry->first;
      // A DATE column reads back as 'aaaa-mm-dd' on both backends.
      unit.latest = DateNumber(identities->ColumnText(5));
    }
    return *slot;
  }

  // The F200's unit, created when new; its register values taken when this month is its latest.
  Unit& UnitOf(const EfdReader& reader, Establishment& establishment) {
    key_.clear();
    for (std::size_t field = 4; field <= 7; ++field) {
      if (field > 4) key_.push_back(kKeySeparator);
      reader.Decode(reader.Field(field), key_);
    }
    auto found = establishment.by_key.find(key_);
    if (found == establishment.by_key.end()) {
      found = establishment.by_key.emplace(key_, static_cast<uint32_t>(establishment.units.size()))
                  .first;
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
      AppendText(reader, 4, kIdentEmpChars, unit.values);
      unit.values.push_back(kKeySeparator);
      AppendText(reader, 7, kCpfCnpjChars, unit.values);
      unit.values.push_back(kKeySeparator);
      if (!values_.Null(8)) unit.values += values_.Value(8);
      unit.values.push_back(kKeySeparator);
      AppendText(reader, 2, kIndicatorChars, unit.values);
      unit.values.push_back(kKeySeparator);
      AppendText(reader, 3, kIndicatorChars, unit.values);
      unit.dirty = true;
    } else {
      // The texts are checked whichever month wins, so that the file order never decides
      // whether a file is refused.
      TakeText(reader, 4, kIdentEmpChars, text_);
      TakeText(reader, 7, kCpfCnpjChars, text_);
      TakeText(reader, 2, kIndicatorChars, text_);
      TakeText(reader, 3, kIndicatorChars, text_);
    }
    return unit;
  }

  void TakeText(const EfdReader& reader, std::size_t field, std::size_t limit, std::string& out) {
    out.clear();
    reader.Decode(reader.Field(field), out);
    if (CodePoints(out) > limit) {
      reader.FailField(kF200[field - 1].name,
                       "'" + out + "' tem mais de " + std::to_string(limit) + " caracteres");
    }
  }

  void AppendText(const EfdReader& reader, std::size_t field, std::size_t limit, std::string& out) {
    TakeText(reader, field, limit, text_);
    out += text_;
  }

  void BindKeys(data::ImportStatement& statement, const Establishment& establishment,
                const Unit& unit) {
    statement.BindInteger(0, establishment.company->code);
    statement.BindInteger(1, establishment.code);
    statement.BindInteger(2, unit.number);
    statement.BindText(3, month_);
  }

  void InsertSold(const Establishment& establishment, const Unit& unit) {
    data::ImportStatement& s = *insert_sold_;
    BindKeys(s, establishment, unit);
    BindAmount(s, 4, 11);  // VL_TOT_REC
    BindAmount(s, 5, 13);  // VL_BC_PIS
    BindCst(s, 6, 12);     // CST_PIS
    BindAmount(s, 7, 15);  // VL_PIS
    BindCst(s, 8, 16);     // CST_COFINS
    BindAmount(s, 9, 19);  // VL_COFINS
    s.Add();
  }

  void InsertIncurred(const Establishment& establishment, const Unit& unit) {
    data::ImportStatement& s = *insert_incurred_;
    BindKeys(s, establishment, unit);
    BindAmount(s, 4, 6);   // VL_BC_CUS_INC
    BindCst(s, 5, 7);      // CST_PIS
    BindAmount(s, 6, 11);  // VL_CRED_PIS_DESC
    BindCst(s, 7, 13);     // CST_COFINS
    BindAmount(s, 8, 17);  // VL_CRED_COFINS_DESC
    s.Add();
  }

  void InsertBudgeted(const Establishment& establishment, const Unit& unit, int64_t sequence) {
    data::ImportStatement& s = *insert_budgeted_;
    BindKeys(s, establishment, unit);
    s.BindInteger(4, sequence);
    BindAmount(s, 5, 4);    // VL_CUS_ORC_AJU
    BindAmount(s, 6, 5);    // VL_BC_CRED
    BindCst(s, 7, 6);       // CST_PIS
    BindAmount(s, 8, 8);    // VL_CRED_PIS_UTIL
    BindCst(s, 9, 9);       // CST_COFINS
    BindAmount(s, 10, 11);  // VL_CRED_COFINS_UTIL
    s.Add();
  }

  data::ImportConnection& db_;
  std::unique_ptr<data::ImportStatement> insert_sold_, insert_incurred_, insert_budgeted_,
      insert_establishment_, insert_entry_, keep_f200_, keep_f205_, keep_f210_;
  std::string imported_at_;  // 'aaaa-mm-dd hh:mm:ss', UTC
  const PlannedFile* planned_ = nullptr;
  const ImportOptions* options_ = nullptr;
  int64_t largest_entry_ = -1;  // -1 until read
  int64_t entry_ = 0;           // the current file's entry
  import::FiledRecord record_0000_;
  std::vector<import::FiledUnitMonth> filed_units_;
  std::vector<import::CheckWarning> warnings_;
  std::map<std::string, std::unique_ptr<data::ImportStatement>> remove_month_;
  bool companies_loaded_ = false;
  int64_t largest_company_ = 0;
  std::map<std::string, int64_t> roots_;  // first 8 CNPJ digits -> the lowest CODIGOEMPRESA
  std::map<int64_t, Company> companies_;
  std::map<std::pair<int64_t, int64_t>, std::unique_ptr<Establishment>> establishments_;
  RecordValues values_;
  uint32_t file_index_ = 0;
  std::string month_;  // 'aaaa-mm-01' of the current file
  int32_t month_number_ = 0;
  std::string key_;
  std::string text_;
};

}  // namespace

std::vector<ImportFileSummary> ImportEfdFiles(const std::string& url,
                                              const std::vector<std::string>& files,
                                              const ImportOptions& options) {
  if (url.empty()) throw Exception("nenhum banco de dados indicado (--db)");
  if (files.empty()) throw Exception("nenhum arquivo a importar");
  const bool postgresql = IsPostgresqlUrl(url);
  const std::string path = postgresql ? std::string() : SqlitePathOf(url);
  // Pipes and FIFOs are read before the database is opened: a wait for a writer holds no lock
  // and leaves no journal when Ctrl-C ends it.
  const import::ImportInputs inputs(files);
  std::error_code error;
  const bool created =
      !postgresql && !path.empty() && !std::filesystem::exists(os::PathFromUtf8(path), error);
  const int interrupt = created ? os::RemoveFileOnInterrupt(path) : -1;
  std::unique_ptr<data::ImportConnection> db;
  std::vector<ImportFileSummary> summaries;
  try {
    // The run's order: companies as their first file comes, then by month, the original of a
    // month before its rectifying returns, these as given.
    std::vector<PlannedFile> planned;
    std::map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < files.size(); ++i) {
      planned.push_back(Plan(files[i], i, inputs.Spooled(i)));
      rank.emplace(planned.back().root, rank.size());
    }
    std::stable_sort(planned.begin(), planned.end(),
                     [&](const PlannedFile& a, const PlannedFile& b) {
                       const std::size_t ra = rank.at(a.root), rb = rank.at(b.root);
                       if (ra != rb) return ra < rb;
                       if (a.month != b.month) return a.month < b.month;
                       return a.rectifying < b.rectifying;
                     });
    try {
      db = postgresql ? data::OpenPostgresqlForImport(url) : data::OpenSqliteForImport(path);
      db->Begin();
      db->ExecuteScript(import::SchemaIfMissing());
      db->LockTables(import::kWrittenTables);
      Importer importer(*db, import::ImportTime());
      for (std::size_t i = 0; i < planned.size(); ++i) {
        summaries.push_back(importer.ImportFile(planned[i], i + 1, planned.size(), options));
      }
      importer.Finish();
      db->Commit();
    } catch (const EDatabaseError& e) {
      if (!HeldByAnother(e)) throw;
      throw Exception("o banco de dados '" + (postgresql ? url : path) +
                      "' está em uso por outro programa");
    }
  } catch (...) {
    db.reset();
    if (created) {
      std::filesystem::remove(os::PathFromUtf8(path), error);
      std::filesystem::remove(os::PathFromUtf8(path + "-journal"), error);
      os::KeepFileOnInterrupt(interrupt);
    }
    throw;
  }
  os::KeepFileOnInterrupt(interrupt);
  return summaries;
}

std::string ImportSummaryLine(const ImportFileSummary& s) {
  return s.file + ": empresa " + std::to_string(s.company) + " (CNPJ " + s.cnpj + "), " + s.month +
         ", " + (s.rectifying ? "retificadora" : "original") +
         (s.unchanged ? ", já importado; nada mudou" : s.replaced ? ", substituído" : "") + ", " +
         std::to_string(s.units) + (s.units == 1 ? " unidade" : " unidades") + ", F200 " +
         std::to_string(s.f200) + ", F205 " + std::to_string(s.f205) + ", F210 " +
         std::to_string(s.f210) + ", VL_TOT_REC " + s.total_received + ", VL_PIS " + s.total_pis +
         ", VL_COFINS " + s.total_cofins + ", conferência: " + std::to_string(s.warnings) +
         (s.warnings == 1 ? " aviso" : " avisos");
}

}  // namespace krw
