#include "support/efd_writer.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

namespace krw::efd {
namespace {

bool IsBlock9(const std::string& reg) {
  return reg == "9001" || reg == "9900" || reg == "9990" || reg == "9999";
}

// Lines of a block without data: its opening record saying so (IND_MOV 1) and its closing count.
void AppendEmptyBlock(std::vector<Record>& records, char block) {
  records.push_back({std::string(1, block) + "001", "1"});
  records.push_back({std::string(1, block) + "990", "2"});
}

}  // namespace

std::string ToIso88591(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      continue;
    }
    // A character at or below U+00FF takes two bytes in UTF-8, with the lead byte C2 or C3.
    const bool latin1 = (byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size() &&
                        (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80;
    if (!latin1) throw std::invalid_argument("texto não cabe em ISO-8859-1: " + std::string(utf8));
    const auto next = static_cast<unsigned char>(utf8[i + 1]);
    out.push_back(static_cast<char>(((byte & 0x1F) << 6) | (next & 0x3F)));
    ++i;
  }
  return out;
}

std::string Amount(std::int64_t cents) {
  const bool negative = cents < 0;
  // Magnitude in unsigned arithmetic, so that INT64_MIN is written too.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-(cents + 1)) + 1 : static_cast<std::uint64_t>(cents);
  std::string fraction = std::to_string(magnitude % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "," + fraction;
}

std::string WriteFile(const std::vector<Record>& records, const FileOptions& options) {
  const char* eol = options.crlf ? "\r\n" : "\n";
  std::string out;
  auto write_line = [&](const Record& record) {
    if (record.empty() || record.front().empty()) {
      throw std::invalid_argument("registro sem REG");
    }
    out.push_back('|');
    for (const std::string& field : record) {
      if (field.find_first_of("|\r\n") != std::string::npos) {
        throw std::invalid_argument("campo com '|', CR ou LF no registro " + record.front());
      }
      out += options.iso_8859_1 ? ToIso88591(field) : field;
      out.push_back('|');
    }
    out += eol;
  };

  // Record types in order of first appearance, with their line counts.
  std::vector<std::pair<std::string, std::int64_t>> types;
  std::map<std::string, std::size_t> type_index;
  auto count = [&](const std::string& reg, std::int64_t lines) {
    const auto [it, inserted] = type_index.emplace(reg, types.size());
    if (inserted) types.emplace_back(reg, 0);
    types[it->second].second += lines;
  };

  for (const Record& record : records) {
    if (options.counts && !record.empty() && IsBlock9(record.front())) {
      throw std::invalid_argument("registro do bloco 9 com contagem automática: " + record.front());
    }
    write_line(record);
    if (options.counts) count(record.front(), 1);
  }
  if (options.counts) {
    count("9001", 1);
    // One 9900 per type: the types seen, plus 9900, 9990 and 9999 themselves.
    count("9900", 0);
    count("9990", 1);
    count("9999", 1);
    types[type_index.at("9900")].second = static_cast<std::int64_t>(types.size());
    write_line({"9001", "0"});
    for (const auto& [reg, lines] : types) write_line({"9900", reg, std::to_string(lines)});
    // Block 9's lines: 9001, the 9900s, 9990 and 9999.
    const auto block9_lines = static_cast<std::int64_t>(types.size()) + 3;
    write_line({"9990", std::to_string(block9_lines)});
    const auto all_lines = static_cast<std::int64_t>(records.size()) + block9_lines;
    write_line({"9999", std::to_string(all_lines)});
  }
  out += options.after_9999;
  return out;
}

Record R0000::ToRecord() const {
  return {"0000", cod_ver, tipo_escrit, ind_sit_esp, num_rec_anterior, dt_ini,     dt_fin,
          nome,   cnpj,    uf,          cod_mun,     suframa,          ind_nat_pj, ind_ativ};
}

Record R0140::ToRecord() const {
  return {"0140", cod_est, nome, cnpj, uf, ie, cod_mun, im, suframa};
}

Record F010::ToRecord() const {
  return {"F010", cnpj};
}

Record F200::ToRecord() const {
  return {"F200",        ind_oper,       unid_imob,   ident_emp,   desc_unid_imob, num_cont,
          cpf_cnpj_adqu, dt_oper,        vl_tot_vend, vl_rec_acum, vl_tot_rec,     cst_pis,
          vl_bc_pis,     aliq_pis,       vl_pis,      cst_cofins,  vl_bc_cofins,   aliq_cofins,
          vl_cofins,     perc_rec_receb, ind_nat_emp, inf_comp};
}

Record F205::ToRecord() const {
  return {"F205",
          vl_cus_inc_acum_ant,
          vl_cus_inc_per_esc,
          vl_cus_inc_acum,
          vl_exc_bc_cus_inc_acum,
          vl_bc_cus_inc,
          cst_pis,
          aliq_pis,
          vl_cred_pis_acum,
          vl_cred_pis_desc_ant,
          vl_cred_pis_desc,
          vl_cred_pis_desc_fut,
          cst_cofins,
          aliq_cofins,
          vl_cred_cofins_acum,
          vl_cred_cofins_desc_ant,
          vl_cred_cofins_desc,
          vl_cred_cofins_desc_fut};
}

Record F210::ToRecord() const {
  return {"F210",   vl_cus_orc,       vl_exc,     vl_cus_orc_aju, vl_bc_cred,         cst_pis,
          aliq_pis, vl_cred_pis_util, cst_cofins, aliq_cofins,    vl_cred_cofins_util};
}

std::vector<Record> ReturnRecords(const Return& ret) {
  std::vector<Record> records;
  records.reserve(ret.block_f.size() + ret.establishments.size() + 24);
  records.push_back(ret.header.ToRecord());
  records.push_back({"0001", "0"});
  // Cumulative regime (presumed profit), basic rates, accrual basis with detailed records.
  records.push_back({"0110", "2", "", "1", "9"});
  for (const R0140& establishment : ret.establishments) {
    records.push_back(establishment.ToRecord());
  }
  records.push_back({"0990", std::to_string(records.size() + 1)});
  for (const char block : {'A', 'C', 'D'}) AppendEmptyBlock(records, block);
  records.push_back({"F001", ret.block_f.empty() ? "1" : "0"});
  records.insert(records.end(), ret.block_f.begin(), ret.block_f.end());
  records.push_back({"F990", std::to_string(ret.block_f.size() + 2)});
  for (const char block : {'I', 'M', 'P', '1'}) AppendEmptyBlock(records, block);
  return records;
}

}  // namespace krw::efd
