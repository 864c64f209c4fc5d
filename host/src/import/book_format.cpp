// The returns book's lists as a user reads them: columns padded to their widest text on a
// terminal, or the CSV of the contract.

#include <algorithm>
#include <string>
#include <vector>

#include "import/book_store.h"
#include "krw/host/returns_book.h"
#include "krw/host/table_sink.h"
#include "text/utf8.h"

namespace krw {

namespace {

// A table of texts: the CSV of the contract (byte-order mark, `;`, CR LF), or columns padded to
// their widest text, numbers to the right.
std::string Table(const std::vector<std::string>& header,
                  const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right,
                  bool csv) {
  // `right` is not read when `csv` is set, so a caller that only wants the CSV may fill it with
  // anything of its type.
  std::string out;
  if (csv) {
    out = "\xEF\xBB\xBF";
    auto line = [&](const std::vector<std::string>& cells) {
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out.push_back(';');
        table::AppendCsvField(out, cells[i], ';');
      }
      out += "\r\n";
    };
    line(header);
    for (const auto& row : rows) line(row);
    return out;
  }
  // Widths are counted in code points, not bytes, so "conferência" takes 11 places although its
  // UTF-8 text is 12 bytes long. The header fixes the number of columns: a row may not have more
  // cells than it, because `widths` and `right` are indexed by the cell's position.
  std::vector<std::size_t> widths(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) widths[i] = text::CodePointCount(header[i]);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], text::CodePointCount(row[i]));
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // The subtraction cannot go below zero, since the two loops above raised each width to its
      // longest cell. Under the header "empresa" (7), the cell "12" gets five blanks in front when
      // the column is right-aligned, and five behind when it is not.
      const std::string pad(widths[i] - text::CodePointCount(cells[i]), ' ');
      if (i > 0) text += "  ";
      text += right[i] ? pad + cells[i] : cells[i] + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  };
  line(header);
  for (const auto& row : rows) line(row);
  return out;
}

}  // namespace

// Header, alignment and row cells are three parallel lists of sixteen columns, matched by position
// alone, so a column added to one must be added to the others at the same place. The rows are
// built whole for both forms, and the terminal form drops a column afterwards.
std::string FormatReturns(const std::vector<ReturnEntry>& entries, bool csv) {
  std::vector<std::string> header = {
      "empresa", "cnpj", "mes",  "tipo",       "arquivo", "sha256",    "importado_em", "unidades",
      "f200",    "f205", "f210", "vl_tot_rec", "vl_pis",  "vl_cofins", "avisos",       "situacao"};
  std::vector<bool> right = {true, false, false, false, false, false, false, true,
                             true, true,  true,  true,  true,  true,  true,  false};
  std::vector<std::vector<std::string>> rows;
  for (const ReturnEntry& e : entries) {
    rows.push_back(
        {std::to_string(e.company), e.cnpj, e.month, e.rectifying ? "retificadora" : "original",
         e.file, e.sha256, e.imported_at, std::to_string(e.units), std::to_string(e.f200),
         std::to_string(e.f205), std::to_string(e.f210),
         import::FormatCents(e.total_received, !csv), import::FormatCents(e.total_pis, !csv),
         import::FormatCents(e.total_cofins, !csv), std::to_string(e.warnings), e.state});
  }
  if (!csv) {
    // The fingerprint is for the CSV; the table stays readable on a terminal.
    header.erase(header.begin() + 5);
    // The alignments must lose the same position as the header and the rows. Otherwise "unidades",
    // now at index 6, would read the `false` of "importado_em", and "situacao", now at index 14,
    // the `true` of "avisos". Index 5 holds only while five columns stand before the fingerprint.
    right.erase(right.begin() + 5);
    for (auto& row : rows) row.erase(row.begin() + 5);
  }
  return Table(header, rows, right, csv);
}

// Both forms show the same nine columns, so nothing is dropped between building the rows and
// handing them to Table.
std::string FormatUnits(const std::vector<UnitEntry>& units, bool csv) {
  const std::vector<std::string> header = {"numcadimob", "estabelecimento", "empreendimento",
                                           "descricao",  "contrato",        "adquirente",
                                           "tipo",       "primeiro_mes",    "ultimo_mes"};
  const std::vector<bool> right = {true, true, false, false, false, false, false, false, false};
  std::vector<std::vector<std::string>> rows;
  for (const UnitEntry& u : units) {
    rows.push_back({std::to_string(u.unit), std::to_string(u.establishment), u.development,
                    u.description, u.contract, u.buyer, u.type, u.first_month, u.last_month});
  }
  return Table(header, rows, right, csv);
}

// The CSV goes through Table, while the terminal form writes a sentence for each month. With
// nothing removed, the CSV is still a header line and the terminal text is empty.
std::string FormatRemoved(const std::vector<RemovedMonth>& removed, bool csv) {
  if (csv) {
    const std::vector<std::string> header = {"empresa", "mes",        "arquivo", "f200",     "f205",
                                             "f210",    "vl_tot_rec", "vl_pis",  "vl_cofins"};
    std::vector<std::vector<std::string>> rows;
    for (const RemovedMonth& r : removed) {
      rows.push_back({std::to_string(r.company), r.month, r.file, std::to_string(r.f200),
                      std::to_string(r.f205), std::to_string(r.f210),
                      import::FormatCents(r.total_received, false),
                      import::FormatCents(r.total_pis, false),
                      import::FormatCents(r.total_cofins, false)});
    }
    return Table(header, rows, std::vector<bool>(header.size(), false), true);
  }
  std::string out;
  for (const RemovedMonth& r : removed) {
    // The file name is left out when empty, as RemoveMonths returns it for a month that had detail
    // rows but no current entry in the book.
    out += "empresa " + std::to_string(r.company) + ", " + r.month + ": removido" +
           (r.file.empty() ? std::string() : " ('" + r.file + "')") + ", F200 " +
           std::to_string(r.f200) + ", F205 " + std::to_string(r.f205) + ", F210 " +
           std::to_string(r.f210) + ", VL_TOT_REC " + import::FormatCents(r.total_received, true) +
           ", VL_PIS " + import::FormatCents(r.total_pis, true) + ", VL_COFINS " +
           import::FormatCents(r.total_cofins, true) + "\n";
  }
  return out;
}

// The CSV splits a warning into its columns, while the terminal form prints its ready-made `text`
// and closes with a count. That closing line comes even for an empty list, as "conferência: 0
// avisos"; only a count of one takes the singular.
std::string FormatWarnings(const std::vector<BookWarning>& warnings, bool csv) {
  if (csv) {
    const std::vector<std::string> header = {"empresa", "mes",        "arquivo",
                                             "linha",   "registro",   "campo",
                                             "regra",   "encontrado", "esperado"};
    std::vector<std::vector<std::string>> rows;
    for (const BookWarning& w : warnings) {
      rows.push_back({std::to_string(w.company), w.month, w.file, std::to_string(w.line), w.record,
                      w.field, w.rule, w.found, w.expected});
    }
    return Table(header, rows, std::vector<bool>(header.size(), false), true);
  }
  std::string out;
  for (const BookWarning& w : warnings) out += w.text + "\n";
  out += "conferência: " + std::to_string(warnings.size()) +
         (warnings.size() == 1 ? " aviso\n" : " avisos\n");
  return out;
}

}  // namespace krw
