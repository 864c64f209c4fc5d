#include "kTribORDemonstracaoLucroPresumidoUnidImob.h"

#include <climits>
#include <cmath>

namespace krw {
namespace {

constexpr const char* kTituloF200 = "Unidade Imobiliária Vendida - F200";
constexpr const char* kTituloF205 = "Custo Incorrido Unidade Imobiliária - F205";
constexpr const char* kTituloF210 = "Custo Orçado Unidade Imobiliária - F210";

// One condition fragment from a filter text; it begins with its own four-character connective.
std::string Fragmento(const char* coluna, const std::string& filtro, TkpqTypeInclusionExV tipo) {
  return FilterInterval(TkStringArray{coluna}, filtro, {tipo}, true, 1);
}

// The fragments joined behind " Where " lose their leading connective.
std::string SemConectivo(const std::string& filtro) {
  return filtro.size() <= 4 ? std::string() : filtro.substr(4);
}

std::string RemoverCrLf(const std::string& texto) {
  return StringReplaceAll(texto, "\r\n", "");
}

// The report's keys are 32-bit; a wider value is refused rather than narrowed onto another key.
int32_t AsInt32(const TField* field) {
  const int64_t valor = field->AsInteger();
  if (valor < INT32_MIN || valor > INT32_MAX) {
    throw Exception("a chave " + field->FieldName() + " = " + std::to_string(valor) +
                    " não cabe em um inteiro de 32 bits");
  }
  return static_cast<int32_t>(valor);
}

// A total that overflowed is refused: it would print as "#####", and a NaN would turn its line
// off (NaN > 0 is false).
void VerificarTotal(const char* total, const char* const (&colunas)[4], double valor, double base,
                    double pis, double cofins) {
  const double somas[] = {valor, base, pis, cofins};
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(somas[i])) {
      throw Exception(std::string("o total '") + total + "' de " + colunas[i] +
                      " estourou: a soma não é um número finito");
    }
  }
}

constexpr const char* kColunasF200[4] = {"VLTOTREC", "VLBCPIS", "VLPIS", "VLCOFINS"};
constexpr const char* kColunasF205[4] = {"VLBCCUSINC", "VLBCCUSINC", "VLCREDPISDESC",
                                         "VLCREDCOFINSDESC"};
constexpr const char* kColunasF210[4] = {"VLCUSORCAJU", "VLBCCRED", "VLCREDPISUTIL",
                                         "VLCREDCOFINSUTIL"};

// PreencherEsquerda(campo->AsString(), 2, "0"): a code such as a CST. An integer code from 0 to
// 99, the case of every detail line, is written directly; any other value takes the general route.
class CodigoDoisDigitos {
 public:
  explicit CodigoDoisDigitos(const TField* campo) {
    if (campo->DataType() == TFieldType::ftInteger) {
      const int64_t valor = campo->IsNull() ? 0 : campo->AsInteger();
      if (valor >= 0 && valor <= 99) {
        curto_[0] = static_cast<char>('0' + valor / 10);
        curto_[1] = static_cast<char>('0' + valor % 10);
        texto_ = std::string_view(curto_, 2);
        return;
      }
    }
    longo_ = PreencherEsquerda(campo->AsString(), 2, "0");
    texto_ = longo_;
  }
  std::string_view Texto() const noexcept { return texto_; }

 private:
  char curto_[2] = {};
  std::string longo_;
  std::string_view texto_;
};

}  // namespace

std::string TkTribORDemonstracaoLucroPresumidoUnidImob::Versao() {
  return "[versao: 1.1.103.0]";
}

// ---------------------------------------------------------------------------------------------
// Driver

void TkTribORDemonstracaoLucroPresumidoUnidImob::ReleaseDatasets() noexcept {
  DestruirSQL(FDSUnidImob);
  DestruirSQL(FCdsUnidImobVen);
  DestruirSQL(FCdsUnidImobCusInc);
  DestruirSQL(FCdsUnidImobCusOrc);
  FCabecalho.reset();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirInterno() {
  LerParametros();
  // The release runs on every path from here on, also when opening or mapping fails part-way,
  // so that no dataset outlives a failed print.
  struct Release {
    TkTribORDemonstracaoLucroPresumidoUnidImob* self;
    ~Release() { self->ReleaseDatasets(); }
  } release{this};

  AbrirConsultas();
  MapearCampos();

  if (FDSUnidImob->IsEmpty()) return;
  IniciarImpressao();
  FDSUnidImob->First();
  while (!FDSUnidImob->Eof()) {
    LimparIndicadores();
    ImprimirUnidade();
    FDSUnidImob->Next();
    TotalizarEmpreendimento();
    ImprimirTotalGeral();
  }
}

// ---------------------------------------------------------------------------------------------
// Parameters

void TkTribORDemonstracaoLucroPresumidoUnidImob::LerParametros() {
  FDataInicial = StartOfTheMonth(StrToDateTime(RepParam("pDataInicial")));
  FDataFinal = EndOfTheMonth(StrToDateTime(RepParam("pDataFinal")));
  FCodigoEmpresa = Trim(RepParam("pCodigoEmpresa"));
  FCodigoEstab = Trim(RepParam("pCodigoEstab"));
  FIndOper = Trim(RepParam("pIndOper"));
  FIndUnidImob = Trim(RepParam("pIndUnidImob"));
  FNumCadImob = Trim(RepParam("pNumCadImob"));
  FListaInfo = StrToStrArray(Trim(RepParam("pListarInfo")), ";");
  SetParam("pPeriodo", "Período de " + FormatDateTime("mm/yyyy", FDataInicial) + " a " +
                           FormatDateTime("mm/yyyy", FDataFinal));
}

// ---------------------------------------------------------------------------------------------
// Data retrieval

std::string TkTribORDemonstracaoLucroPresumidoUnidImob::FiltroEmpresaEstabCadImob() {
  std::string resultado;
  if (!FCodigoEmpresa.empty()) {
    resultado = Fragmento("CODIGOEMPRESA", FCodigoEmpresa, TkpqTypeInclusionExV::tieInteger);
  }
  if (!FCodigoEstab.empty()) {
    resultado += Fragmento("CODIGOESTAB", FCodigoEstab, TkpqTypeInclusionExV::tieInteger);
  }
  if (!FNumCadImob.empty()) {
    resultado += Fragmento("NUMCADIMOB", FNumCadImob, TkpqTypeInclusionExV::tieString);
  }
  return RemoverCrLf(resultado);
}

std::string TkTribORDemonstracaoLucroPresumidoUnidImob::SQLUnidImobiliaria() {
  std::string sql =
      "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, CPFCNPJADQU, DTOPER, INDOPER, "
      "UNIDIMOB FROM EFDUNIDIMOBILIARIA";
  std::string filtro;
  if (!FIndOper.empty()) filtro = Fragmento("INDOPER", FIndOper, TkpqTypeInclusionExV::tieString);
  if (!FIndUnidImob.empty()) {
    filtro += Fragmento("UNIDIMOB", FIndUnidImob, TkpqTypeInclusionExV::tieString);
  }
  filtro = RemoverCrLf(filtro) + FiltroEmpresaEstabCadImob();
  if (!filtro.empty()) sql += " Where " + SemConectivo(filtro);
  sql += " Order by CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB";
  return sql;
}

std::string TkTribORDemonstracaoLucroPresumidoUnidImob::SQLUnidImobVendida() {
  const std::string inicio = ValorParaSQL(Variant::DateTime(FDataInicial));
  const std::string fim = ValorParaSQL(Variant::DateTime(FDataFinal));
  return "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLTOTREC, VLBC VLBCPIS, "
         "CSTPIS, VLPIS, CSTCOFINS, VLCOFINS FROM EFDUNIDIMOBVENDIDA WHERE COMPRECEB BETWEEN " +
         inicio + " AND " + fim + FiltroEmpresaEstabCadImob() +
         " Order by CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB";
}

std::string TkTribORDemonstracaoLucroPresumidoUnidImob::SQLUnidImobCustoInc() {
  std::string sql =
      "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLBCCUSINC, VLBCCUSINC, CSTPIS, "
      "VLCREDPISDESC, CSTCOFINS, VLCREDCOFINSDESC FROM EFDUNIDIMOBCUSTOINC";
  const std::string filtro = FiltroEmpresaEstabCadImob();
  if (!filtro.empty()) sql += " Where " + SemConectivo(filtro);
  sql += " Order by CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB";
  return sql;
}

std::string TkTribORDemonstracaoLucroPresumidoUnidImob::SQLUnidImobCustoOrc() {
  std::string sql =
      "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLCUSORCAJU, VLBCCRED, CSTPIS, "
      "VLCREDPISUTIL, CSTCOFINS, VLCREDCOFINSUTIL FROM EFDUNIDIMOBCUSTOORC ";
  const std::string filtro = FiltroEmpresaEstabCadImob();
  if (!filtro.empty()) sql += " Where " + SemConectivo(filtro);
  sql += " Order by CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, SEQUENCIA";
  return sql;
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::AbrirConsultas() {
  FDSUnidImob = ExecutarSQL(SQLUnidImobiliaria(), nullptr, false, true, -1, "", nullptr, true);
  FCdsUnidImobVen = AsClientDataSet(
      ExecutarSQL(SQLUnidImobVendida(), nullptr, true, false, 10, "", nullptr, true));
  FCdsUnidImobCusInc = AsClientDataSet(
      ExecutarSQL(SQLUnidImobCustoInc(), nullptr, true, false, 10, "", nullptr, true));
  FCdsUnidImobCusOrc = AsClientDataSet(
      ExecutarSQL(SQLUnidImobCustoOrc(), nullptr, true, false, 10, "", nullptr, true));
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::MapearCampos() {
  MapearCamposF200();
  MapearCamposF205();
  MapearCamposF210();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::MapearCamposF200() {
  TDataSet& mestre = *FDSUnidImob;
  ixCODIGOEMPRESAF200 = mestre.FieldByName("CODIGOEMPRESA")->Index();
  ixCODIGOESTABF200 = mestre.FieldByName("CODIGOESTAB")->Index();
  ixNUMCADIMOBF200 = mestre.FieldByName("NUMCADIMOB")->Index();
  ixIDENTEMPF200 = mestre.FieldByName("IDENTEMP")->Index();
  ixCPFCNPJADQUF200 = mestre.FieldByName("CPFCNPJADQU")->Index();
  ixDTOPERF200 = mestre.FieldByName("DTOPER")->Index();
  ixINDOPERF200 = mestre.FieldByName("INDOPER")->Index();
  ixUNIDIMOBF200 = mestre.FieldByName("UNIDIMOB")->Index();

  TkClientDataSet& vendas = *FCdsUnidImobVen;
  ixCOMPRECEBF200 = vendas.FieldByName("COMPRECEB")->Index();
  ixVLTOTRECF200 = vendas.FieldByName("VLTOTREC")->Index();
  ixVLBCPISF200 = vendas.FieldByName("VLBCPIS")->Index();
  ixCSTPISF200 = vendas.FieldByName("CSTPIS")->Index();
  ixVLPISF200 = vendas.FieldByName("VLPIS")->Index();
  ixCSTCOFINSF200 = vendas.FieldByName("CSTCOFINS")->Index();
  ixVLCOFINSF200 = vendas.FieldByName("VLCOFINS")->Index();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::MapearCamposF205() {
  TkClientDataSet& custos = *FCdsUnidImobCusInc;
  ixCODIGOEMPRESAF205 = custos.FieldByName("CODIGOEMPRESA")->Index();
  ixCODIGOESTABF205 = custos.FieldByName("CODIGOESTAB")->Index();
  ixNUMCADIMOBF205 = custos.FieldByName("NUMCADIMOB")->Index();
  ixVLBCCUSINCF205 = custos.FieldByName("VLBCCUSINC")->Index();
  ixCSTPISF205 = custos.FieldByName("CSTPIS")->Index();
  ixVLCREDPISDESCF205 = custos.FieldByName("VLCREDPISDESC")->Index();
  ixCSTCOFINSF205 = custos.FieldByName("CSTCOFINS")->Index();
  ixVLCREDCOFINSDESCF205 = custos.FieldByName("VLCREDCOFINSDESC")->Index();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::MapearCamposF210() {
  TkClientDataSet& custos = *FCdsUnidImobCusOrc;
  ixCODIGOEMPRESAF210 = custos.FieldByName("CODIGOEMPRESA")->Index();
  ixCODIGOESTABF210 = custos.FieldByName("CODIGOESTAB")->Index();
  ixNUMCADIMOBF210 = custos.FieldByName("NUMCADIMOB")->Index();
  ixVLCUSORCAJUF210 = custos.FieldByName("VLCUSORCAJU")->Index();
  ixVLBCCREDF210 = custos.FieldByName("VLBCCRED")->Index();
  ixCSTPISF210 = custos.FieldByName("CSTPIS")->Index();
  ixVLCREDPISUTILF210 = custos.FieldByName("VLCREDPISUTIL")->Index();
  ixCSTCOFINSF210 = custos.FieldByName("CSTCOFINS")->Index();
  ixVLCREDCOFINSUTILF210 = custos.FieldByName("VLCREDCOFINSUTIL")->Index();
}

// ---------------------------------------------------------------------------------------------
// Output helpers: every parameter through a fresh GetParams.

void TkTribORDemonstracaoLucroPresumidoUnidImob::SetParam(const char* name,
                                                          std::string_view value) {
  Report()->GetParams()->SetValues(name, value);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::SetAmount(const char* name, double value) {
  // The mask "#,##0.00" through its direct form, written on the stack.
  char texto[kAmountTextCapacity];
  SetParam(name, std::string_view(texto, FormatAmount(texto, value, CurrentFormatSettings())));
}

// ---------------------------------------------------------------------------------------------
// Unit headings and breaks

void TkTribORDemonstracaoLucroPresumidoUnidImob::IniciarImpressao() {
  Variant nulo = Variant::Null();
  FCabecalho = std::make_unique<TkCabecalhoRelatorio>(Report(), false, false, true, false, true,
                                                      nulo, -1, -1, -1, "", "", false);
  FImprimeF200 = InStrArray("0", FListaInfo);
  FImprimeF205 = InStrArray("1", FListaInfo);
  FImprimeF210 = InStrArray("2", FListaInfo);
  FOldEmpreendimento.clear();
  FOldCodEstab.clear();
  FOldQuebra.clear();
  FOldCodEmpresa = -1;
  FOldNumCadImobF200 = -1;
  FecharEmpreendimento();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::LimparIndicadores() {
  FTotalApuradoNaoEhZeradoF200 = false;
  FTotalApuradoNaoEhZeradoF205 = false;
  FTotalApuradoNaoEhZeradoF210 = false;
  FTotalGeralNaoEhZeradoF200 = false;
  FTotalGeralNaoEhZeradoF205 = false;
  FTotalGeralNaoEhZeradoF210 = false;
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirUnidade() {
  FiltrarVendas();
  ImprimirVendas();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::FiltrarVendas() {
  FCodigoEmpresaFiltro = AsInt32(Master(ixCODIGOEMPRESAF200));
  FCodigoEstabFiltro = AsInt32(Master(ixCODIGOESTABF200));
  FNumCadImobFiltro = AsInt32(Master(ixNUMCADIMOBF200));
  const int64_t chaves[] = {FCodigoEmpresaFiltro, FCodigoEstabFiltro, FNumCadImobFiltro};
  FCdsUnidImobVen->SetRangeKeys(chaves, 3, nullptr);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirVendas() {
  TkClientDataSet& vendas = *FCdsUnidImobVen;
  if (vendas.IsEmpty()) return;
  if (FImprimeF200) ImprimirCabecalhoUnidade();
  while (!vendas.Eof()) {
    FTeveImpressao = false;
    ImprimirF200();
    ImprimirF205(vendas.Fields(ixCOMPRECEBF200)->AsDateTime());
    ImprimirF210(vendas.Fields(ixCOMPRECEBF200)->AsDateTime());
    ImprimirSeparadorLinha();
    vendas.Next();
  }
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirCabecalhoUnidade() {
  FCabecalho->Executar(AsInt32(Master(ixCODIGOEMPRESAF200)));
  FCabecalho->SetCodigoEstab(Master(ixCODIGOESTABF200)->AsString());
  if (QuebrouEmpresaEstab()) {
    FOldCodEmpresa = AsInt32(Master(ixCODIGOEMPRESAF200));
    FOldCodEstab = Master(ixCODIGOESTABF200)->AsString();
    // The headings of the new company or establishment start afresh, also when its first unit
    // has the registration, indicator and development of the last unit before the break: a
    // new page must not begin with a unit whose headings stayed on the page before.
    FOldEmpreendimento.clear();
    FOldQuebra.clear();
    if (FTeveImpressao) RepEndOfPage(true);
  }
  const int32_t numcadimob = AsInt32(Master(ixNUMCADIMOBF200));
  if (FOldNumCadImobF200 != numcadimob) {
    FOldEmpreendimento.clear();
    FOldQuebra.clear();
    FOldNumCadImobF200 = numcadimob;
  }
  ImprimirIndicadorOperacao();
  ImprimirEmpreendimento();
  ImprimirDadosUnidade();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirIndicadorOperacao() {
  const std::string indoper = Master(ixINDOPERF200)->AsString();
  if (indoper == FOldQuebra) return;
  ImprimirSeparadorGrupo();
  SetParam("A1", "Indicador de Operação: " + indoper + " - " + DescricaoIndOper(indoper));
  FOldQuebra = indoper;
  Report()->RepPrintSection(17);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirEmpreendimento() {
  const std::string identemp = Master(ixIDENTEMPF200)->AsString();
  if (identemp == FOldEmpreendimento) return;
  FOldEmpreendimento = identemp;
  SetParam("R1", identemp);
  Report()->RepPrintSection(8);
  Report()->RepPrintSection(VariosIndUnidImob() ? 13 : 15);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirDadosUnidade() {
  SetParam("R2", Master(ixCPFCNPJADQUF200)->AsString());
  SetParam("R3", Master(ixDTOPERF200)->AsString());
  SetParam("R5", DescricaoIndUnidImob(Master(ixUNIDIMOBF200)->AsString()));
  Report()->RepPrintSection(VariosIndUnidImob() ? 14 : 16);
}

bool TkTribORDemonstracaoLucroPresumidoUnidImob::DeveImprimirCabecalho(const std::string& tipo) {
  if (tipo == "1") return !FImprimeF200;
  if (tipo == "2") return !FImprimeF200 && !FImprimeF205;
  return false;
}

bool TkTribORDemonstracaoLucroPresumidoUnidImob::QuebrouEmpresaEstab() {
  return FOldCodEmpresa != AsInt32(Master(ixCODIGOEMPRESAF200)) ||
         FOldCodEstab != Master(ixCODIGOESTABF200)->AsString();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirSeparadorGrupo() {
  Report()->RepPrintSection(20);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirSeparadorLinha() {
  if (FTeveImpressao) Report()->RepPrintSection(23);
}

bool TkTribORDemonstracaoLucroPresumidoUnidImob::VariosIndUnidImob() {
  return FIndUnidImob.empty() || FIndUnidImob.find(';') != std::string::npos;
}

std::string TkTribORDemonstracaoLucroPresumidoUnidImob::DescricaoIndOper(
    const std::string& codigo) {
  static const struct {
    const char* codigo;
    const char* descricao;
  } kTabela[] = {
      {"01", "a Vista Unid.Concl."},
      {"02", "a Prazo Unid.Concl."},
      {"03", "a Vista Unid.Constr."},
      {"04", "a Prazo Unid.Constr."},
      {"05", "Outras"},
  };
  for (const auto& item : kTabela) {
    if (codigo == item.codigo) return item.descricao;
  }
  return std::string();
}

std::string TkTribORDemonstracaoLucroPresumidoUnidImob::DescricaoIndUnidImob(
    const std::string& codigo) {
  static const struct {
    const char* codigo;
    const char* descricao;
  } kTabela[] = {
      {"01", "Terr. p/Venda"},  {"02", "Terr. Loteamento"}, {"03", "Lote Desm.Terr."},
      {"04", "Unid.Inc.Imob."}, {"05", "Prédio p/Venda"},   {"06", "Outras"},
  };
  for (const auto& item : kTabela) {
    if (codigo == item.codigo) return item.descricao;
  }
  return std::string();
}

// ---------------------------------------------------------------------------------------------
// Detail lines

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirF200() {
  if (!FImprimeF200) return;
  const TkClientDataSet& vendas = *FCdsUnidImobVen;
  SetParam("R12", DateTimeToStr(vendas.Fields(ixCOMPRECEBF200)->AsDateTime()));
  SetParam("R13", kTituloF200);
  SetAmount("R6", vendas.Fields(ixVLTOTRECF200)->AsFloat());
  SetAmount("R7", vendas.Fields(ixVLBCPISF200)->AsFloat());
  SetParam("R8", CodigoDoisDigitos(vendas.Fields(ixCSTPISF200)).Texto());
  SetAmount("R9", vendas.Fields(ixVLPISF200)->AsFloat());
  SetParam("R10", CodigoDoisDigitos(vendas.Fields(ixCSTCOFINSF200)).Texto());
  SetAmount("R11", vendas.Fields(ixVLCOFINSF200)->AsFloat());
  FTeveImpressao = true;
  Report()->RepPrintSection(9);
  AcumularF200();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::FiltrarCustoIncorrido(TDateTime mes_recebimento) {
  FCdsUnidImobCusInc->CancelRange();
  const int64_t chaves[] = {FCodigoEmpresaFiltro, FCodigoEstabFiltro, FNumCadImobFiltro};
  FCdsUnidImobCusInc->SetRangeKeys(chaves, 3, &mes_recebimento);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::FiltrarCustoOrcado(TDateTime mes_recebimento) {
  FCdsUnidImobCusOrc->CancelRange();
  const int64_t chaves[] = {FCodigoEmpresaFiltro, FCodigoEstabFiltro, FNumCadImobFiltro};
  FCdsUnidImobCusOrc->SetRangeKeys(chaves, 3, &mes_recebimento);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirF205(TDateTime mes_recebimento) {
  if (!FImprimeF205) return;
  FiltrarCustoIncorrido(mes_recebimento);
  TkClientDataSet& custos = *FCdsUnidImobCusInc;
  if (!custos.IsEmpty() && DeveImprimirCabecalho("1")) ImprimirCabecalhoUnidade();
  while (!custos.Eof()) {
    SetAmount("R6", custos.Fields(ixVLBCCUSINCF205)->AsFloat());
    SetAmount("R7", custos.Fields(ixVLBCCUSINCF205)->AsFloat());
    SetParam("R8", CodigoDoisDigitos(custos.Fields(ixCSTPISF205)).Texto());
    SetAmount("R9", custos.Fields(ixVLCREDPISDESCF205)->AsFloat());
    SetParam("R10", CodigoDoisDigitos(custos.Fields(ixCSTCOFINSF205)).Texto());
    SetAmount("R11", custos.Fields(ixVLCREDCOFINSDESCF205)->AsFloat());
    SetParam("R12", "");
    SetParam("R13", kTituloF205);
    FTeveImpressao = true;
    Report()->RepPrintSection(9);
    AcumularF205();
    custos.Next();
  }
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirF210(TDateTime mes_recebimento) {
  if (!FImprimeF210) return;
  FiltrarCustoOrcado(mes_recebimento);
  TkClientDataSet& custos = *FCdsUnidImobCusOrc;
  if (!custos.IsEmpty() && DeveImprimirCabecalho("2")) ImprimirCabecalhoUnidade();
  while (!custos.Eof()) {
    SetParam("R12", "");
    SetParam("R13", kTituloF210);
    SetAmount("R6", custos.Fields(ixVLCUSORCAJUF210)->AsFloat());
    SetAmount("R7", custos.Fields(ixVLBCCREDF210)->AsFloat());
    SetParam("R8", CodigoDoisDigitos(custos.Fields(ixCSTPISF210)).Texto());
    SetAmount("R9", custos.Fields(ixVLCREDPISUTILF210)->AsFloat());
    SetParam("R10", CodigoDoisDigitos(custos.Fields(ixCSTCOFINSF210)).Texto());
    SetAmount("R11", custos.Fields(ixVLCREDCOFINSUTILF210)->AsFloat());
    FTeveImpressao = true;
    Report()->RepPrintSection(9);
    AcumularF210();
    custos.Next();
  }
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::AcumularF200() {
  const TkClientDataSet& vendas = *FCdsUnidImobVen;
  FTotalVlrRecebidoF200 += vendas.Fields(ixVLTOTRECF200)->AsFloat();
  FTotalBaseCalcF200 += vendas.Fields(ixVLBCPISF200)->AsFloat();
  FTotalPisF200 += vendas.Fields(ixVLPISF200)->AsFloat();
  FTotalCofinsF200 += vendas.Fields(ixVLCOFINSF200)->AsFloat();
  VerificarTotal("Total F200 Empreendimento", kColunasF200, FTotalVlrRecebidoF200,
                 FTotalBaseCalcF200, FTotalPisF200, FTotalCofinsF200);
  FTotalApuradoNaoEhZeradoF200 =
      FTotalVlrRecebidoF200 + FTotalBaseCalcF200 + FTotalPisF200 + FTotalCofinsF200 > 0;
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::AcumularF205() {
  const TkClientDataSet& custos = *FCdsUnidImobCusInc;
  FTotalVlrRecebidoF205 += custos.Fields(ixVLBCCUSINCF205)->AsFloat();
  FTotalBaseCalcF205 += custos.Fields(ixVLBCCUSINCF205)->AsFloat();
  FTotalPisF205 += custos.Fields(ixVLCREDPISDESCF205)->AsFloat();
  FTotalCofinsF205 += custos.Fields(ixVLCREDCOFINSDESCF205)->AsFloat();
  VerificarTotal("Total F205 Empreendimento", kColunasF205, FTotalVlrRecebidoF205,
                 FTotalBaseCalcF205, FTotalPisF205, FTotalCofinsF205);
  FTotalApuradoNaoEhZeradoF205 =
      FTotalVlrRecebidoF205 + FTotalBaseCalcF205 + FTotalPisF205 + FTotalCofinsF205 > 0;
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::AcumularF210() {
  const TkClientDataSet& custos = *FCdsUnidImobCusOrc;
  FTotalVlrRecebidoF210 += custos.Fields(ixVLCUSORCAJUF210)->AsFloat();
  FTotalBaseCalcF210 += custos.Fields(ixVLBCCREDF210)->AsFloat();
  FTotalPisF210 += custos.Fields(ixVLCREDPISUTILF210)->AsFloat();
  FTotalCofinsF210 += custos.Fields(ixVLCREDCOFINSUTILF210)->AsFloat();
  VerificarTotal("Total F210 Empreendimento", kColunasF210, FTotalVlrRecebidoF210,
                 FTotalBaseCalcF210, FTotalPisF210, FTotalCofinsF210);
  FTotalApuradoNaoEhZeradoF210 =
      FTotalVlrRecebidoF210 + FTotalBaseCalcF210 + FTotalPisF210 + FTotalCofinsF210 > 0;
}

// ---------------------------------------------------------------------------------------------
// Totals

void TkTribORDemonstracaoLucroPresumidoUnidImob::TotalizarEmpreendimento() {
  if (!QuebrouEmpreendimento()) return;
  ImprimirTotalF200();
  ImprimirTotalF205();
  ImprimirTotalF210();
  if (FTotalApuradoNaoEhZeradoF200 || FTotalApuradoNaoEhZeradoF205 ||
      FTotalApuradoNaoEhZeradoF210) {
    ImprimirSeparadorTotal();
  }
  FecharEmpreendimento();
}

bool TkTribORDemonstracaoLucroPresumidoUnidImob::QuebrouEmpreendimento() {
  if (FOldQuebra != Master(ixINDOPERF200)->AsString()) return true;
  // The break key reads the master at the position taken from the sold-unit dataset; with the
  // select lists above that position holds the master's INDOPER.
  const std::string chave =
      PreencherEsquerda(Master(ixCSTPISF200)->AsString(), 2, "0") +
      PreencherEsquerda(FCdsUnidImobVen->Fields(ixCSTCOFINSF200)->AsString(), 2, "0");
  if (FOldQuebra != chave) return true;
  if (QuebrouEmpresaEstab()) return true;
  return FDSUnidImob->Eof();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirLinhaTotal(const char* titulo,
                                                                    double valor, double base,
                                                                    double pis, double cofins) {
  SetParam("T1", titulo);
  SetAmount("T6", valor);
  SetAmount("T7", base);
  SetAmount("T9", pis);
  SetAmount("T11", cofins);
  Report()->RepPrintSection(18);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirTotalF200() {
  if (!FTotalApuradoNaoEhZeradoF200) return;
  ImprimirLinhaTotal("Total F200 Empreendimento", FTotalVlrRecebidoF200, FTotalBaseCalcF200,
                     FTotalPisF200, FTotalCofinsF200);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirTotalF205() {
  if (!FTotalApuradoNaoEhZeradoF205) return;
  ImprimirLinhaTotal("Total F205 Empreendimento", FTotalVlrRecebidoF205, FTotalBaseCalcF205,
                     FTotalPisF205, FTotalCofinsF205);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirTotalF210() {
  if (!FTotalApuradoNaoEhZeradoF210) return;
  ImprimirLinhaTotal("Total F210 Empreendimento", FTotalVlrRecebidoF210, FTotalBaseCalcF210,
                     FTotalPisF210, FTotalCofinsF210);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirSeparadorTotal() {
  Report()->RepPrintSection(19);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::FecharEmpreendimento() {
  AcumularTotalGeral();
  FTotalVlrRecebidoF200 = FTotalVlrRecebidoF205 = FTotalVlrRecebidoF210 = 0;
  FTotalBaseCalcF200 = FTotalBaseCalcF205 = FTotalBaseCalcF210 = 0;
  FTotalPisF200 = FTotalPisF205 = FTotalPisF210 = 0;
  FTotalCofinsF200 = FTotalCofinsF205 = FTotalCofinsF210 = 0;
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::AcumularTotalGeral() {
  AcumularTotalGeralF200();
  AcumularTotalGeralF205();
  AcumularTotalGeralF210();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::AcumularTotalGeralF200() {
  FTotalGeralVlrRecebidoF200 += FTotalVlrRecebidoF200;
  FTotalGeralBaseCalcF200 += FTotalBaseCalcF200;
  FTotalGeralPisF200 += FTotalPisF200;
  FTotalGeralCofinsF200 += FTotalCofinsF200;
  VerificarTotal("Total Geral F200", kColunasF200, FTotalGeralVlrRecebidoF200,
                 FTotalGeralBaseCalcF200, FTotalGeralPisF200, FTotalGeralCofinsF200);
  FTotalGeralNaoEhZeradoF200 = FTotalGeralVlrRecebidoF200 + FTotalGeralBaseCalcF200 +
                                   FTotalGeralPisF200 + FTotalGeralCofinsF200 >
                               0;
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::AcumularTotalGeralF205() {
  FTotalGeralVlrRecebidoF205 += FTotalVlrRecebidoF205;
  FTotalGeralBaseCalcF205 += FTotalBaseCalcF205;
  FTotalGeralPisF205 += FTotalPisF205;
  FTotalGeralCofinsF205 += FTotalCofinsF205;
  VerificarTotal("Total Geral F205", kColunasF205, FTotalGeralVlrRecebidoF205,
                 FTotalGeralBaseCalcF205, FTotalGeralPisF205, FTotalGeralCofinsF205);
  FTotalGeralNaoEhZeradoF205 = FTotalGeralVlrRecebidoF205 + FTotalGeralBaseCalcF205 +
                                   FTotalGeralPisF205 + FTotalGeralCofinsF205 >
                               0;
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::AcumularTotalGeralF210() {
  FTotalGeralVlrRecebidoF210 += FTotalVlrRecebidoF210;
  FTotalGeralBaseCalcF210 += FTotalBaseCalcF210;
  FTotalGeralPisF210 += FTotalPisF210;
  FTotalGeralCofinsF210 += FTotalCofinsF210;
  VerificarTotal("Total Geral F210", kColunasF210, FTotalGeralVlrRecebidoF210,
                 FTotalGeralBaseCalcF210, FTotalGeralPisF210, FTotalGeralCofinsF210);
  FTotalGeralNaoEhZeradoF210 = FTotalGeralVlrRecebidoF210 + FTotalGeralBaseCalcF210 +
                                   FTotalGeralPisF210 + FTotalGeralCofinsF210 >
                               0;
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirTotalGeral() {
  if (!QuebrouEmpresaEstab() && !FDSUnidImob->Eof()) return;
  if (FTotalGeralNaoEhZeradoF200 || FTotalGeralNaoEhZeradoF205 || FTotalGeralNaoEhZeradoF210) {
    ImprimirSeparadorGrupo();
  }
  ImprimirTotalGeralF200();
  ImprimirTotalGeralF205();
  ImprimirTotalGeralF210();
  ZerarTotalGeral();
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirTotalGeralF200() {
  if (!FTotalGeralNaoEhZeradoF200) return;
  ImprimirLinhaTotal("Total Geral F200:", FTotalGeralVlrRecebidoF200, FTotalGeralBaseCalcF200,
                     FTotalGeralPisF200, FTotalGeralCofinsF200);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirTotalGeralF205() {
  if (!FTotalGeralNaoEhZeradoF205) return;
  ImprimirLinhaTotal("Total Geral F205:", FTotalGeralVlrRecebidoF205, FTotalGeralBaseCalcF205,
                     FTotalGeralPisF205, FTotalGeralCofinsF205);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ImprimirTotalGeralF210() {
  if (!FTotalGeralNaoEhZeradoF210) return;
  ImprimirLinhaTotal("Total Geral F210:", FTotalGeralVlrRecebidoF210, FTotalGeralBaseCalcF210,
                     FTotalGeralPisF210, FTotalGeralCofinsF210);
}

void TkTribORDemonstracaoLucroPresumidoUnidImob::ZerarTotalGeral() {
  FTotalGeralVlrRecebidoF200 = FTotalGeralVlrRecebidoF205 = FTotalGeralVlrRecebidoF210 = 0;
  FTotalGeralBaseCalcF200 = FTotalGeralBaseCalcF205 = FTotalGeralBaseCalcF210 = 0;
  FTotalGeralPisF200 = FTotalGeralPisF205 = FTotalGeralPisF210 = 0;
  FTotalGeralCofinsF200 = FTotalGeralCofinsF205 = FTotalGeralCofinsF210 = 0;
}

}  // namespace krw
