#pragma once

// The checks of a return's own figures: the arithmetic the layout states between the fields of
// one record (V1–V7, P1–P6, L1, L2) and the carry-overs of one unit from one month to the next
// (M1–M4). They give warnings, not errors: the figures are the return's, and the import stores
// them as filed.
//
// Amounts are compared as exact decimals, never as floating point: a sum or a difference must
// equal the field exactly; a product (base × rate / 100) is rounded half up to two decimals and
// may differ from the field by 0,01. A rule one of whose fields is empty, or not an amount
// (`digits[,digits]`), is not applied.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "krw/export.h"

namespace krw::import {

// One record as filed. fields[i] is the layout's field number i+1: fields[0] is REG ("0000",
// "F200", "F205", "F210"), fields[1] is the layout's field 02, and so on; an empty text is an empty
// (null) field.
struct FiledRecord {
  std::int64_t line = 0;  // line number in its file (1-based)
  std::vector<std::string> fields;
};

// One unit's records of one month as filed: its F200, the F205 under it (if any) and its F210s in
// file order.
struct FiledUnitMonth {
  // Opaque identity of the unit (company, establishment, unit code): equal = same unit.
  std::string unit_key;
  int year = 0;
  int month = 0;     // 1..12, DT_INI's month
  std::string file;  // the file's base name, as warnings name it
  FiledRecord f200;
  std::optional<FiledRecord> f205;
  std::vector<FiledRecord> f210;
};

struct CheckWarning {
  std::string file;
  std::int64_t line = 0;
  std::string record;    // "0000", "F200", "F205", "F210"
  std::string field;     // the layout's field name, e.g. "VL_CUS_INC_ACUM"
  std::string found;     // the value as filed ("" shown as "vazio" by FormatWarning)
  std::string expected;  // the expected value, pt_BR with a decimal comma
  std::string rule;      // "V1" … "V7", "P1" … "P6", "L1", "L2", "M1" … "M4"
};

// The per-record rules (V1–V7, P1–P6, L1, L2) of one return: its 0000 record and its units'
// records. The warnings come in line order (a record's warnings in the order of its rules); each
// names `file`. A record shorter than its layout reads its missing fields as empty. `expected` is
// the amount the rule computes (two decimals, more only when the figures filed have them), or for
// the codes of V6 "01 a 05", "01 a 06", "vazio ou 1 a 4", for V7 (on NUM_REC_ANTERIOR) "o recibo
// da escrituração retificada", and for P6 "03 ou 04": P6 stands on each misplaced F210's line and
// names its F200's IND_OPER as the field, with that F200's value as found.
KRW_HOST_API std::vector<CheckWarning> CheckReturn(const std::string& file,
                                                   const FiledRecord& record_0000,
                                                   const std::vector<FiledUnitMonth>& units);

// The month-to-month rules (M1–M4) between month m−1 (`previous`) and month m (`current`) of one
// company, units matched by unit_key; warnings are reported on month m's lines. A unit is compared
// only when it is in both months and its entry in `previous` is exactly the month before its entry
// in `current` (by year and month); a unit in one month only gives none. When a unit has several
// entries in `previous`, the last one counts (the later F200 of a file); every entry of it in
// `current` is checked. M1, M3 and M4 need an F205 in both months. Warnings in the order of
// `current`, each naming its entry's file.
KRW_HOST_API std::vector<CheckWarning> CheckCarryOver(const std::vector<FiledUnitMonth>& previous,
                                                      const std::vector<FiledUnitMonth>& current);

// "krw: aviso: FILE, linha N, REC campo FIELD: FOUND; esperado EXPECTED (regra CODE)"
KRW_HOST_API std::string FormatWarning(const CheckWarning& warning);

}  // namespace krw::import
