#pragma once

// The checks of a return's own figures: the layout's arithmetic between the fields of one record,
// and the carry-overs of a unit from one month to the next. Warnings, not errors: they are the
// return's figures, and the import stores them as filed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krw::import {

// One record as filed. fields[i] is the layout's field number i+1: fields[0] is REG ("0000", "F200", "F205",
// "F210"), fields[1] is the layout's field 02, and so on; an empty text is an empty (null) field.
struct FiledRecord {
  std::int64_t line = 0;            // line number in its file (1-based)
  std::vector<std::string> fields;
};

// One unit's records of one month as filed: its F200, the F205 under it (if any) and its F210s in file order.
struct FiledUnitMonth {
  std::string unit_key;             // opaque identity of the unit (company, establishment, unit code): equal = same unit
  int year = 0;
  int month = 0;                    // 1..12, DT_INI's month
  std::string file;                 // the file's base name, as warnings name it
  FiledRecord f200;
  std::optional<FiledRecord> f205;
  std::vector<FiledRecord> f210;
};

struct CheckWarning {
  std::string file;
  std::int64_t line = 0;
  std::string record;               // "0000", "F200", "F205", "F210"
  std::string field;                // the layout's field name, e.g. "VL_CUS_INC_ACUM"
  std::string found;                // the value as filed ("" shown as "vazio" by FormatWarning)
  std::string expected;             // the expected value, pt_BR with a decimal comma
  std::string rule;                 // "V1" … "V7", "P1" … "P6", "L1", "L2", "M1" … "M4"
};

// The per-record rules (V1–V7, P1–P6, L1, L2) of one return: its 0000 record and its units' records.
std::vector<CheckWarning> CheckReturn(const std::string& file, const FiledRecord& record_0000,
                                      const std::vector<FiledUnitMonth>& units);

// The month-to-month rules (M1–M4) between month m−1 (`previous`) and month m (`current`) of one company,
// units matched by unit_key; warnings are reported on month m's lines.
std::vector<CheckWarning> CheckCarryOver(const std::vector<FiledUnitMonth>& previous,
                                         const std::vector<FiledUnitMonth>& current);

// "krw: aviso: FILE, linha N, REC campo FIELD: FOUND; esperado EXPECTED (regra CODE)"
std::string FormatWarning(const CheckWarning& warning);

}  // namespace krw::import
