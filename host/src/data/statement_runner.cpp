// The statement runner: ExecutarSQL runs a statement on a connection and hands its rows back as
// a dataset, a client dataset indexed on the statement's Order by columns when asked for.

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/dataset_loader.h"
#include "krw/host/fault.h"
#include "text/ascii.h"

namespace krw {

namespace {

// Per thread: each print runs on one thread with its own connection.
thread_local TkSQLConnection* g_current_connection = nullptr;

// The columns of a statement's final "Order by" clause, as written (without ASC/DESC).
std::vector<std::string> OrderByColumns(std::string_view statement) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i + 8 <= statement.size(); ++i) {
    if (text::EqualsIgnoringAsciiCase(statement.substr(i, 5), "ORDER")) {
      std::size_t j = i + 5;
      if (j >= statement.size() || static_cast<unsigned char>(statement[j]) > 32) continue;
      while (j < statement.size() && static_cast<unsigned char>(statement[j]) <= 32) ++j;
      if (j + 2 <= statement.size() &&
          text::EqualsIgnoringAsciiCase(statement.substr(j, 2), "BY")) {
        found = j + 2;
      }
    }
  }
  std::vector<std::string> columns;
  if (found == std::string_view::npos) return columns;
  std::string_view rest = statement.substr(found);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string item(text::TrimView(rest.substr(0, comma)));
    const std::size_t blank = item.find_first_of(" \t\r\n");
    if (blank != std::string::npos) item.resize(blank);  // drops ASC / DESC / NULLS ...
    if (!item.empty()) columns.push_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return columns;
}

}  // namespace

// The values a print may read are checked once, as they arrive: a key column (CODIGOEMPRESA,
// CODIGOESTAB, NUMCADIMOB) must fit the report's 32-bit key fields, or one unit's money would be
// printed under another unit; a numeric column must hold finite numbers, or "INF" would be printed
// and every total beside it lost. No key (those three and COMPRECEB) may be NULL: read as 0 it
// would put the row under another unit, or month. Every row counts, also those no range will
// ever show.
void CheckRowValues(const TDataSet& dataset, std::size_t from) {
  static constexpr const char* kKeyColumns[] = {"CODIGOEMPRESA", "CODIGOESTAB", "NUMCADIMOB"};
  static constexpr const char* kNotNullColumns[] = {"CODIGOEMPRESA", "CODIGOESTAB", "NUMCADIMOB",
                                                    "COMPRECEB"};
  constexpr int64_t kLow = INT32_MIN;
  constexpr int64_t kHigh = INT32_MAX;
  for (int c = 0; c < dataset.FieldCount(); ++c) {
    const std::string& name = dataset.Fields(c)->FieldName();
    const ColumnData& column = DataSetLoader::Column(dataset, c);
    const bool key =
        std::any_of(std::begin(kKeyColumns), std::end(kKeyColumns),
                    [&](const char* k) { return text::EqualsIgnoringAsciiCase(name, k); });
    const bool not_null =
        std::any_of(std::begin(kNotNullColumns), std::end(kNotNullColumns),
                    [&](const char* k) { return text::EqualsIgnoringAsciiCase(name, k); });
    auto key_error = [&](const std::string& shown) {
      return EDatabaseError("a chave " + name + " = " + shown +
                            " não cabe em um inteiro de 32 bits");
    };
    for (std::size_t row = from; row < column.size(); ++row) {
      if (column.IsNull(row)) {
        if (not_null) {
          throw EDatabaseError("a chave " + name +
                               " é NULL numa linha: sem ela a linha seria impressa sob outra "
                               "unidade");
        }
        continue;
      }
      switch (column.type) {
        case TFieldType::ftInteger:
          if (key && (column.integers[row] < kLow || column.integers[row] > kHigh))
            throw key_error(std::to_string(column.integers[row]));
          break;
        case TFieldType::ftFloat: {
          const double v = column.reals[row];
          if (!std::isfinite(v)) {
            throw EDatabaseError("valor não finito na coluna " + name + ": " +
                                 (std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity")));
          }
          if (key && !(std::trunc(v) >= static_cast<double>(kLow) &&
                       std::trunc(v) <= static_cast<double>(kHigh))) {
            throw key_error(FloatToStr(v));
          }
          break;
        }
        case TFieldType::ftString: {
          if (!key) break;
          const std::string_view text = column.TextAt(row);
          int64_t value = 0;
          const std::errc ec = std::from_chars(text.data(), text.data() + text.size(), value).ec;
          if (ec == std::errc::result_out_of_range ||
              (ec == std::errc() && (value < kLow || value > kHigh))) {
            throw key_error(std::string(text.substr(0, 40)));
          }
          break;
        }
        default:
          break;
      }
    }
  }
}

void SetCurrentConnection(TkSQLConnection* connection) noexcept {
  g_current_connection = connection;
}

TkSQLConnection* CurrentConnection() noexcept {
  return g_current_connection;
}

std::unique_ptr<TDataSet> ExecutarSQL(const std::string& statement, TParams* /*params*/,
                                      bool client, bool /*unidirectional*/, int /*packet_records*/,
                                      const std::string& /*provider_name*/,
                                      TkSQLConnection* connection, bool /*read_only*/) {
  fault::Check(fault::Site::kExecutarSQL);
  TkSQLConnection* const target = connection != nullptr ? connection : CurrentConnection();
  if (target == nullptr) throw Exception("nenhuma conexão com o banco de dados");

  std::unique_ptr<TDataSet> dataset;
  TkClientDataSet* client_dataset = nullptr;
  if (client) {
    auto owned = std::make_unique<TkClientDataSet>();
    client_dataset = owned.get();
    dataset = std::move(owned);
  } else {
    dataset = std::make_unique<TDataSet>();
    DataSetLoader(*dataset).ReportProgress();
  }
  try {
    fault::Check(fault::Site::kDatabaseError);
    // A client dataset is read as its ranges need it where the backend can keep the statement
    // open. The dataset walked forward is read whole before its first row is shown: on a reader
    // of its own while the print opens its other statements, or else now.
    auto* host = dynamic_cast<HostConnection*>(target);
    std::unique_ptr<RowFeed> feed;
    if (host != nullptr) {
      feed = client ? host->OpenFeed(statement, *dataset)
                    : host->OpenParallelFeed(statement, *dataset);
    }
    if (feed != nullptr) {
      DataSetLoader(*dataset).Stream(std::move(feed), PrintScope::Active());
    } else {
      target->Query(statement, *dataset);
      if (PrintScope::Active()) CheckRowValues(*dataset, 0);
    }
  } catch (EDatabaseError& error) {
    error.AddContext(statement);
    throw;
  }
  // The print's unit register: the units walked forward, whose current row is the unit printed.
  if (!client && PrintScope::Active() && statement.find(" FROM EFDUNIDIMOBILIARIA") !=
                                             std::string::npos &&
      dataset->FindField("NUMCADIMOB") != nullptr) {
    PrintScope::SetUnitRegister(dataset.get());
  }
  if (client && PrintScope::Active() &&
      statement.find(" FROM EFDUNIDIMOBVENDIDA") != std::string::npos &&
      dataset->FindField("COMPRECEB") != nullptr) {
    PrintScope::SetSoldUnits(dataset.get());
  }
  if (client_dataset != nullptr) {
    // The index: the Order by columns, as far as they are selected (a sort column that is not
    // selected, such as the budgeted costs' sequence, only orders rows of equal keys).
    std::vector<int> index;
    for (const std::string& name : OrderByColumns(statement)) {
      const TField* field = client_dataset->FindField(name);
      if (field == nullptr) break;
      index.push_back(field->Index());
    }
    DataSetLoader::SetIndex(*client_dataset, std::move(index));
  }
  return dataset;
}

void DestruirSQL(std::unique_ptr<TDataSet>& dataset) noexcept {
  if (dataset != nullptr && PrintScope::UnitRegister() == dataset.get()) {
    PrintScope::SetUnitRegister(nullptr);
  }
  dataset.reset();
}
void DestruirSQL(std::unique_ptr<TkClientDataSet>& dataset) noexcept {
  if (dataset != nullptr && PrintScope::SoldUnits() == dataset.get()) {
    PrintScope::SetSoldUnits(nullptr);
  }
  dataset.reset();
}

std::unique_ptr<TkClientDataSet> AsClientDataSet(std::unique_ptr<TDataSet> dataset) {
  auto* client = dynamic_cast<TkClientDataSet*>(dataset.get());
  if (client == nullptr) throw EInvalidCast("Conversão de tipo inválida");
  dataset.release();
  return std::unique_ptr<TkClientDataSet>(client);
}

}  // namespace krw
