/*
 * Holds compile-time tables that turn a field's position in a record into its name and kind. Each
 * record has an array of specs, wrapped in a layout that views it, plus a namespace of constants
 * giving the positions other code asks for. Array and constants are tied only by order: inserting
 * or moving an entry shifts every later number, so both must change together.
 */
#pragma once

// The records of EFD-Contribuições that the import reads, field by field as the layout numbers
// them (1 is REG), with the kind of each field's value. The reader's checks, the mapping, the
// returns book's columns and the warnings' field names all come from these tables.

#include <cstddef>
#include <cstdint>
#include <span>

namespace krw::import {

// The kind decides whether a value can reach a detail table: the mapping's static_assert accepts
// only kAmount and kCst columns, so binding a field of another kind stops the build.
enum class FieldKind : std::uint8_t {
  kText,
  kNumber,  // digits[,digits], not stored
  kAmount,  // digits[,digits], stored in a NUMERIC(15,2)
  kCst,     // digits, stored as an integer
  kDate,    // ddmmaaaa
};

struct FieldSpec {
  const char* name;
  FieldKind kind;
};

struct RecordLayout {
  const char* reg;
  // A view, not a copy; the arrays it points at have static storage, so a layout stays valid for
  // the whole run.
  std::span<const FieldSpec> fields;

  // REG is counted, so the count is also the last valid number: 2 for F010, 22 for F200.
  constexpr std::size_t FieldCount() const { return fields.size(); }
  // The name of field `number` (1 is REG). REQUIRES: 1 <= number <= FieldCount().
  constexpr const char* Name(std::size_t number) const { return fields[number - 1].name; }
  // Takes the same range as Name. Being constexpr, it lets the mapping test its columns' kinds
  // during compilation.
  constexpr const FieldSpec& Spec(std::size_t number) const { return fields[number - 1]; }
};

namespace layout_fields {

using K = FieldKind;

inline constexpr FieldSpec k0000[] = {
    {"REG", K::kText},
    {"COD_VER", K::kText},
    {"TIPO_ESCRIT", K::kText},
    {"IND_SIT_ESP", K::kText},
    {"NUM_REC_ANTERIOR", K::kText},
    {"DT_INI", K::kDate},
    {"DT_FIN", K::kDate},
    {"NOME", K::kText},
    {"CNPJ", K::kText},
    {"UF", K::kText},
    {"COD_MUN", K::kText},
    {"SUFRAMA", K::kText},
    {"IND_NAT_PJ", K::kText},
    {"IND_ATIV", K::kText},
};
inline constexpr FieldSpec k0140[] = {
    {"REG", K::kText},     {"COD_EST", K::kText}, {"NOME", K::kText},
    {"CNPJ", K::kText},    {"UF", K::kText},      {"IE", K::kText},
    {"COD_MUN", K::kText}, {"IM", K::kText},      {"SUFRAMA", K::kText},
};
inline constexpr FieldSpec kF010[] = {{"REG", K::kText}, {"CNPJ", K::kText}};
// Numbers run across each row, then down: VL_TOT_REC is second in the fourth row of three, so 3 ×
// 3 + 2 = 11. VL_BC_COFINS is kNumber although VL_BC_PIS is kAmount, because the sold-unit row
// takes its one base, VLBC, from the PIS field.
inline constexpr FieldSpec kF200[] = {
    {"REG", K::kText},           {"IND_OPER", K::kText},         {"UNID_IMOB", K::kText},
    {"IDENT_EMP", K::kText},     {"DESC_UNID_IMOB", K::kText},   {"NUM_CONT", K::kText},
    {"CPF_CNPJ_ADQU", K::kText}, {"DT_OPER", K::kDate},          {"VL_TOT_VEND", K::kNumber},
    {"VL_REC_ACUM", K::kNumber}, {"VL_TOT_REC", K::kAmount},     {"CST_PIS", K::kCst},
    {"VL_BC_PIS", K::kAmount},   {"ALIQ_PIS", K::kNumber},       {"VL_PIS", K::kAmount},
    {"CST_COFINS", K::kCst},     {"VL_BC_COFINS", K::kNumber},   {"ALIQ_COFINS", K::kNumber},
    {"VL_COFINS", K::kAmount},   {"PERC_REC_RECEB", K::kNumber}, {"IND_NAT_EMP", K::kText},
    {"INF_COMP", K::kText},
};
// Only the base and the two credits deducted in the month are kAmount; the accumulated, earlier
// and future figures serve the checks.
inline constexpr FieldSpec kF205[] = {
    {"REG", K::kText},
    {"VL_CUS_INC_ACUM_ANT", K::kNumber},
    {"VL_CUS_INC_PER_ESC", K::kNumber},
    {"VL_CUS_INC_ACUM", K::kNumber},
    {"VL_EXC_BC_CUS_INC_ACUM", K::kNumber},
    {"VL_BC_CUS_INC", K::kAmount},
    {"CST_PIS", K::kCst},
    {"ALIQ_PIS", K::kNumber},
    {"VL_CRED_PIS_ACUM", K::kNumber},
    {"VL_CRED_PIS_DESC_ANT", K::kNumber},
    {"VL_CRED_PIS_DESC", K::kAmount},
    {"VL_CRED_PIS_DESC_FUT", K::kNumber},
    {"CST_COFINS", K::kCst},
    {"ALIQ_COFINS", K::kNumber},
    {"VL_CRED_COFINS_ACUM", K::kNumber},
    {"VL_CRED_COFINS_DESC_ANT", K::kNumber},
    {"VL_CRED_COFINS_DESC", K::kAmount},
    {"VL_CRED_COFINS_DESC_FUT", K::kNumber},
};
inline constexpr FieldSpec kF210[] = {
    {"REG", K::kText},
    {"VL_CUS_ORC", K::kNumber},
    {"VL_EXC", K::kNumber},
    {"VL_CUS_ORC_AJU", K::kAmount},
    {"VL_BC_CRED", K::kAmount},
    {"CST_PIS", K::kCst},
    {"ALIQ_PIS", K::kNumber},
    {"VL_CRED_PIS_UTIL", K::kAmount},
    {"CST_COFINS", K::kCst},
    {"ALIQ_COFINS", K::kNumber},
    {"VL_CRED_COFINS_UTIL", K::kAmount},
};

}  // namespace layout_fields

// The span takes its length from the array, so a field added there needs no count changed here.
inline constexpr RecordLayout k0000{"0000", layout_fields::k0000};
inline constexpr RecordLayout k0140{"0140", layout_fields::k0140};
inline constexpr RecordLayout kF010{"F010", layout_fields::kF010};
inline constexpr RecordLayout kF200{"F200", layout_fields::kF200};
inline constexpr RecordLayout kF205{"F205", layout_fields::kF205};
inline constexpr RecordLayout kF210{"F210", layout_fields::kF210};

// The fields the mapping and the checks read, by the layout's numbers.
namespace f0000 {
// Numbers belong to their own record: kCnpj is 9 here, 4 in the 0140 and 2 in the F010. All are
// plain ints, so the compiler accepts a mix-up.
inline constexpr int kTipoEscrit = 3, kNumRecAnterior = 5, kDtIni = 6, kDtFin = 7, kNome = 8,
                     kCnpj = 9;
}
namespace f0140 {
inline constexpr int kNome = 3, kCnpj = 4;
}
namespace f010 {
inline constexpr int kCnpj = 2;
}
namespace f200 {
// kIdentEmp to kCpfCnpjAdqu must stay consecutive (4 to 7): the importer loops over that range to
// build a unit's identity key.
inline constexpr int kIndOper = 2, kUnidImob = 3, kIdentEmp = 4, kDescUnidImob = 5, kNumCont = 6,
                     kCpfCnpjAdqu = 7, kDtOper = 8, kVlTotVend = 9, kVlRecAcum = 10, kVlTotRec = 11,
                     kCstPis = 12, kVlBcPis = 13, kAliqPis = 14, kVlPis = 15, kCstCofins = 16,
                     kVlBcCofins = 17, kAliqCofins = 18, kVlCofins = 19, kPercRecReceb = 20,
                     kIndNatEmp = 21;
}
namespace f205 {
// No constant may be 0, which the Difference check takes as "no second subtrahend".
inline constexpr int kAcumAnt = 2, kPerEsc = 3, kAcum = 4, kExc = 5, kBc = 6, kCstPis = 7,
                     kAliqPis = 8, kCredPisAcum = 9, kPisDescAnt = 10, kPisDesc = 11,
                     kPisDescFut = 12, kCstCofins = 13, kAliqCofins = 14, kCredCofinsAcum = 15,
                     kCofinsDescAnt = 16, kCofinsDesc = 17, kCofinsDescFut = 18;
}
namespace f210 {
inline constexpr int kCusOrc = 2, kExc = 3, kCusOrcAju = 4, kBcCred = 5, kCstPis = 6, kAliqPis = 7,
                     kCredPisUtil = 8, kCstCofins = 9, kAliqCofins = 10, kCredCofinsUtil = 11;
}

}  // namespace krw::import
