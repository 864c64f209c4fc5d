#pragma once

// A writer of EFD-Contribuições return files, for the tests, the demo and the benchmark. It is the
// independent side of `krw import`: it writes the layout as the tax authority publishes it, from
// its own field lists, and shares no code with the reader.
//
// A record is its REG followed by its fields, in layout order: {"F200", "01", "04", ...}. A line of
// the file is `|REG|f2|...|fn|`. Texts are given in UTF-8 and written as ISO-8859-1 unless asked
// otherwise; amounts are written with a decimal comma and no thousands separator.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krw::efd {

using Record = std::vector<std::string>;

struct FileOptions {
  // Texts written as ISO-8859-1 (the layout's encoding); false writes the UTF-8 bytes unchanged.
  bool iso_8859_1 = true;
  // Lines end in CR LF (as the tax authority's program writes them); false ends them in LF.
  bool crlf = true;
  // Block 9 appended with the right counts: 9001, one 9900 per record type (9001, 9900, 9990 and
  // 9999 included) in order of first appearance, 9990 and 9999. False writes the records as given,
  // for files whose block 9 the caller writes itself (wrong counts, a missing 9999).
  bool counts = true;
  // Bytes written after the 9999 line, as is (a transmitted file's signature).
  std::string after_9999 = {};
};

// The file's bytes. Throws std::invalid_argument for an empty record, a field holding `|`, CR or
// LF, a text with a character ISO-8859-1 cannot hold (when `iso_8859_1`), and block 9 records among
// `records` when `counts` (the writer owns block 9 then).
std::string WriteFile(const std::vector<Record>& records, const FileOptions& options = {});

// UTF-8 text as ISO-8859-1 bytes; throws std::invalid_argument for invalid UTF-8 or a character
// beyond U+00FF.
std::string ToIso88591(std::string_view utf8);

// An amount of cents as the layout writes it: two decimals, decimal comma, no thousands separator
// (112999805 -> "1129998,05"). Negative amounts are written with a leading '-'.
std::string Amount(std::int64_t cents);

// Builders of the records the import reads, with named fields: F200{.ident_emp = "...",
// .vl_tot_rec = "1129998,05"}. Each field is the text written; the defaults make a valid record
// (numbers "0,00", the usual codes of a presumed-profit real-estate company), so that a test sets
// only the fields it is about. ToRecord() gives the fields in layout order.

// 0000: opening of the file, the company.
struct R0000 {
  std::string cod_ver = "006";
  std::string tipo_escrit = "0";  // 0 original, 1 rectifying
  std::string ind_sit_esp = {};
  std::string num_rec_anterior = {};
  std::string dt_ini = "01012024";  // ddmmaaaa
  std::string dt_fin = "31012024";
  std::string nome = {};
  std::string cnpj = {};
  std::string uf = "SP";
  std::string cod_mun = "3550308";
  std::string suframa = {};
  std::string ind_nat_pj = "00";
  std::string ind_ativ = "4";  // real-estate activity
  Record ToRecord() const;
};

// 0140: an establishment of the company.
struct R0140 {
  std::string cod_est = {};
  std::string nome = {};
  std::string cnpj = {};
  std::string uf = "SP";
  std::string ie = {};
  std::string cod_mun = "3550308";
  std::string im = {};
  std::string suframa = {};
  Record ToRecord() const;
};

// F010: the establishment of the F records that follow.
struct F010 {
  std::string cnpj = {};
  Record ToRecord() const;
};

// F200: a sold unit's receipts of the month (22 fields).
struct F200 {
  std::string ind_oper = "02";   // 01..04: cash/instalment sale of a completed/unfinished unit
  std::string unid_imob = "04";  // 04: unit of a development (incorporação)
  std::string ident_emp = {};
  std::string desc_unid_imob = {};
  std::string num_cont = {};
  std::string cpf_cnpj_adqu = {};
  std::string dt_oper = "01012024";
  std::string vl_tot_vend = "0,00";
  std::string vl_rec_acum = "0,00";
  std::string vl_tot_rec = "0,00";
  std::string cst_pis = "01";
  std::string vl_bc_pis = "0,00";
  std::string aliq_pis = "0,6500";
  std::string vl_pis = "0,00";
  std::string cst_cofins = "01";
  std::string vl_bc_cofins = "0,00";
  std::string aliq_cofins = "3,0000";
  std::string vl_cofins = "0,00";
  std::string perc_rec_receb = "0,00";
  std::string ind_nat_emp = "4";
  std::string inf_comp = {};
  Record ToRecord() const;
};

// F205: the incurred cost of the F200's unit (18 fields).
struct F205 {
  std::string vl_cus_inc_acum_ant = "0,00";
  std::string vl_cus_inc_per_esc = "0,00";
  std::string vl_cus_inc_acum = "0,00";
  std::string vl_exc_bc_cus_inc_acum = "0,00";
  std::string vl_bc_cus_inc = "0,00";
  std::string cst_pis = "50";
  std::string aliq_pis = "0,6500";
  std::string vl_cred_pis_acum = "0,00";
  std::string vl_cred_pis_desc_ant = "0,00";
  std::string vl_cred_pis_desc = "0,00";
  std::string vl_cred_pis_desc_fut = "0,00";
  std::string cst_cofins = "50";
  std::string aliq_cofins = "3,0000";
  std::string vl_cred_cofins_acum = "0,00";
  std::string vl_cred_cofins_desc_ant = "0,00";
  std::string vl_cred_cofins_desc = "0,00";
  std::string vl_cred_cofins_desc_fut = "0,00";
  Record ToRecord() const;
};

// F210: a budgeted cost of the F200's unit (11 fields).
struct F210 {
  std::string vl_cus_orc = "0,00";
  std::string vl_exc = "0,00";
  std::string vl_cus_orc_aju = "0,00";
  std::string vl_bc_cred = "0,00";
  std::string cst_pis = "50";
  std::string aliq_pis = "0,6500";
  std::string vl_cred_pis_util = "0,00";
  std::string cst_cofins = "50";
  std::string aliq_cofins = "3,0000";
  std::string vl_cred_cofins_util = "0,00";
  Record ToRecord() const;
};

// A whole return's records up to block 9, in the layout's block order: block 0 (0000, 0001, 0110,
// the 0140s, 0990), blocks A, C and D without data, block F (F001, `block_f`, F990), blocks I, M,
// P and 1 without data. Every block-closing count (0990, A990, ..., 1990) is right. `block_f` is
// the F010/F200/F205/F210 sequence; when it is empty, F001 says the block has no data.
struct Return {
  R0000 header = {};
  std::vector<R0140> establishments = {};
  std::vector<Record> block_f = {};
};
std::vector<Record> ReturnRecords(const Return& ret);

// Realistic monthly returns of presumed-profit development companies. Each company has
// `establishments` establishments (the first is the head office, whose CNPJ the 0000 carries),
// each with `developments` developments of `units` units. Most units were sold before the first
// month and are paid in monthly instalments, with a larger one every sixth month, so they recur
// month after month; the rest are sold during the months written and first appear then, a few of
// them for cash (one month only). A unit's IND_OPER says whether its development is completed: it
// turns from 04 to 02 (03 to 01 for cash) in the month of completion, which for each
// establishment's first development falls inside the months written. Under each F200 come one
// F205 (once construction has started) and, while the unit is under construction, one to three
// F210. PIS is 0,65 % and COFINS 3 % of the base, rounded half up to the cent. Every figure holds
// the checks of the returns book (sums, products, carry-overs from month to month). Texts carry
// accents. The same options give the same bytes.
struct GeneratorOptions {
  int companies = 1;
  int establishments = 1;  // per company
  int developments = 2;    // per establishment
  int units = 20;          // per development
  int year = 2024;         // of the first month (January)
  int months = 12;         // consecutive months from January of `year`
  std::uint64_t seed = 1;
};

// One written file and what it holds. Amounts are cents.
struct GeneratedFile {
  std::string path;
  std::string cnpj;  // the company's (head office's) 14 digits
  int year = 0;
  int month = 0;  // 1..12
  std::int64_t f200 = 0;
  std::int64_t f205 = 0;
  std::int64_t f210 = 0;
  std::int64_t vl_tot_rec = 0;
  std::int64_t vl_pis = 0;
  std::int64_t vl_cofins = 0;
};

// The same returns without writing them: calls `sink` for each, in the order GenerateReturns
// writes them, with what it holds (`path` empty) and its records up to block 9 (WriteFile adds
// block 9). For programs that want the records themselves, such as the import benchmark's floor.
using RecordsSink = std::function<void(const GeneratedFile&, const std::vector<Record>&)>;
void GenerateRecords(const GeneratorOptions& options, const RecordsSink& sink);

// Writes one return per company and month into `dir` (created when missing), named
// `<CNPJ>_<yyyy>-<mm>.txt`, ISO-8859-1 with CR LF lines, and returns them company by company, month
// by month. Throws std::invalid_argument for a count below 1 and std::runtime_error when a file
// cannot be written.
std::vector<GeneratedFile> GenerateReturns(const GeneratorOptions& options, const std::string& dir);

}  // namespace krw::efd
