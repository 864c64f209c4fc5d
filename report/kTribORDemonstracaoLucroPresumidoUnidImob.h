/*
 * Holds the state and steps of one print run. Imprimir creates a fresh object for each call, runs
 * ImprimirInterno on it and destroys it, so totals, break keys and datasets do not carry over
 * between runs. Master rows are read through Master, while the F200, F205 and F210 details each
 * have their own client dataset, column positions and totals. Most steps take no arguments and
 * return nothing, so they pass results on through the fields, and changing their order changes
 * what the later ones see.
 */
#pragma once

// The statement of presumed-profit revenue and costs of real-estate units: sold units (F200),
// incurred costs (F205) and budgeted costs (F210), with PIS and COFINS, per unit, development
// and company/establishment.

#include <cstdint>
#include <memory>
#include <string>

#include "krw/data.h"
#include "krw/platform.h"
#include "krw/report.h"
#include "krw/util.h"

namespace krw {

// The unique_ptr members make the object non-copyable, so each run has one owner for its datasets.
// Imprimir holds and deletes it through a TkrwBaseDll pointer, which requires a virtual destructor
// in the base.
class TkTribORDemonstracaoLucroPresumidoUnidImob : public TkrwBaseDll {
 public:
  // No constructor of its own: the base class keeps the host report; every field below starts
  // zero, false, empty or null.
  using TkrwBaseDll::TkrwBaseDll;

  std::string Versao() override;
  // The print driver: parameters, datasets, then the walk of the master rows. The datasets and
  // the page-header object are released on every path once the parameters are read.
  void ImprimirInterno() override;

 private:
  // Parameters.
  void LerParametros();

  // Data retrieval.
  void AbrirConsultas();
  void MapearCampos();
  void MapearCamposF200();
  void MapearCamposF205();
  void MapearCamposF210();
  std::string SQLUnidImobiliaria();
  std::string SQLUnidImobVendida();
  std::string SQLUnidImobCustoInc();
  std::string SQLUnidImobCustoOrc();
  std::string FiltroEmpresaEstabCadImob();

  // Unit headings and breaks.
  void IniciarImpressao();
  void LimparIndicadores();
  void ImprimirUnidade();
  void FiltrarVendas();
  void ImprimirVendas();
  void ImprimirCabecalhoUnidade();
  void ImprimirIndicadorOperacao();
  void ImprimirEmpreendimento();
  void ImprimirDadosUnidade();
  bool DeveImprimirCabecalho(const std::string& tipo);
  bool QuebrouEmpresaEstab();
  void ImprimirSeparadorGrupo();
  void ImprimirSeparadorLinha();
  bool VariosIndUnidImob();
  std::string DescricaoIndOper(const std::string& codigo);
  std::string DescricaoIndUnidImob(const std::string& codigo);

  // Detail lines.
  void ImprimirF200();
  // Unlike ImprimirF200, the two cost steps get their month from the caller, so the filter and the
  // lines printed for a unit must be given the same one.
  void ImprimirF205(TDateTime mes_recebimento);
  void ImprimirF210(TDateTime mes_recebimento);
  void FiltrarCustoIncorrido(TDateTime mes_recebimento);
  void FiltrarCustoOrcado(TDateTime mes_recebimento);
  void AcumularF200();
  void AcumularF205();
  void AcumularF210();

  // Totals.
  void TotalizarEmpreendimento();
  bool QuebrouEmpreendimento();
  void ImprimirTotalF200();
  void ImprimirTotalF205();
  void ImprimirTotalF210();
  void ImprimirSeparadorTotal();
  void FecharEmpreendimento();
  void AcumularTotalGeral();
  void AcumularTotalGeralF200();
  void AcumularTotalGeralF205();
  void AcumularTotalGeralF210();
  void ImprimirTotalGeral();
  void ImprimirTotalGeralF200();
  void ImprimirTotalGeralF205();
  void ImprimirTotalGeralF210();
  void ZerarTotalGeral();

  // Helpers shared by the steps.
  void SetParam(const char* name, std::string_view value);
  void SetAmount(const char* name, double value);
  // The four amounts are all doubles, so swapping two of them still compiles. Keep the order
  // value, base, PIS, COFINS, which is also the order in which the total fields are declared.
  void ImprimirLinhaTotal(const char* titulo, double valor, double base, double pis, double cofins);
  // Dereferences FDSUnidImob without a null check, so it may be called only while the master
  // dataset exists: after it is opened and before ReleaseDatasets.
  TField* Master(int32_t position) const { return FDSUnidImob->Fields(position); }
  // Being noexcept, it can run while another exception unwinds, but an exception escaping from it
  // would end the process through std::terminate.
  void ReleaseDatasets() noexcept;

  // Own fields, in declaration order.
  std::unique_ptr<TDataSet> FDSUnidImob;
  TkStringArray FListaInfo;
  bool FImprimeF200 = false;
  bool FImprimeF205 = false;
  bool FImprimeF210 = false;
  bool FTeveImpressao = false;
  bool FTotalGeralNaoEhZeradoF200 = false;
  bool FTotalGeralNaoEhZeradoF205 = false;
  bool FTotalGeralNaoEhZeradoF210 = false;
  bool FTotalApuradoNaoEhZeradoF200 = false;
  bool FTotalApuradoNaoEhZeradoF205 = false;
  bool FTotalApuradoNaoEhZeradoF210 = false;
  std::unique_ptr<TkClientDataSet> FCdsUnidImobVen;
  std::unique_ptr<TkClientDataSet> FCdsUnidImobCusInc;
  std::unique_ptr<TkClientDataSet> FCdsUnidImobCusOrc;
  TDateTime FDataInicial = 0;
  TDateTime FDataFinal = 0;
  // Binary doubles hold most cent values only approximately: 0.10 + 0.20 gives
  // 0.30000000000000004. Compare sums with a tolerance or after rounding, not for exact equality.
  double FTotalVlrRecebidoF200 = 0;
  double FTotalVlrRecebidoF205 = 0;
  double FTotalVlrRecebidoF210 = 0;
  double FTotalBaseCalcF200 = 0;
  double FTotalBaseCalcF205 = 0;
  double FTotalBaseCalcF210 = 0;
  double FTotalPisF200 = 0;
  double FTotalPisF205 = 0;
  double FTotalPisF210 = 0;
  double FTotalCofinsF200 = 0;
  double FTotalCofinsF205 = 0;
  double FTotalCofinsF210 = 0;
  // Kept apart from the FTotal fields above, so the totals of one development can restart while
  // these keep running.
  double FTotalGeralVlrRecebidoF200 = 0;
  double FTotalGeralVlrRecebidoF205 = 0;
  double FTotalGeralVlrRecebidoF210 = 0;
  double FTotalGeralBaseCalcF200 = 0;
  double FTotalGeralBaseCalcF205 = 0;
  double FTotalGeralBaseCalcF210 = 0;
  double FTotalGeralPisF200 = 0;
  double FTotalGeralPisF205 = 0;
  double FTotalGeralPisF210 = 0;
  double FTotalGeralCofinsF200 = 0;
  double FTotalGeralCofinsF205 = 0;
  double FTotalGeralCofinsF210 = 0;
  // An empty key cannot by itself tell "no row yet" from a row whose value is blank.
  std::string FOldEmpreendimento;
  std::string FOldQuebra;
  std::string FCodigoEmpresa;
  std::string FCodigoEstab;
  std::string FOldCodEstab;
  std::string FIndOper;
  std::string FIndUnidImob;
  std::string FNumCadImob;
  // A number here, whereas FCodigoEmpresa is text. Convert before comparing: "007" and "7" differ
  // as strings but are both 7.
  int32_t FOldCodEmpresa = 0;
  int32_t FOldNumCadImobF200 = 0;
  int32_t FCodigoEmpresaFiltro = 0;
  int32_t FCodigoEstabFiltro = 0;
  int32_t FNumCadImobFiltro = 0;
  // Column positions, in the int32_t that Master takes. An unassigned position is 0 and looks like
  // a real 0, so assign them before reading through them.
  int32_t ixCODIGOEMPRESAF200 = 0;
  int32_t ixCODIGOESTABF200 = 0;
  int32_t ixNUMCADIMOBF200 = 0;
  int32_t ixIDENTEMPF200 = 0;
  int32_t ixCPFCNPJADQUF200 = 0;
  int32_t ixDTOPERF200 = 0;
  int32_t ixINDOPERF200 = 0;
  int32_t ixUNIDIMOBF200 = 0;
  int32_t ixVLTOTRECF200 = 0;
  int32_t ixVLBCPISF200 = 0;
  int32_t ixCSTPISF200 = 0;
  int32_t ixVLPISF200 = 0;
  int32_t ixCSTCOFINSF200 = 0;
  int32_t ixVLCOFINSF200 = 0;
  int32_t ixCOMPRECEBF200 = 0;
  int32_t ixCODIGOEMPRESAF205 = 0;
  int32_t ixCODIGOESTABF205 = 0;
  int32_t ixNUMCADIMOBF205 = 0;
  // F205 has a single amount column besides its two credits, while F200 and F210 each have two.
  int32_t ixVLBCCUSINCF205 = 0;
  int32_t ixCSTPISF205 = 0;
  int32_t ixVLCREDPISDESCF205 = 0;
  int32_t ixCSTCOFINSF205 = 0;
  int32_t ixVLCREDCOFINSDESCF205 = 0;
  int32_t ixCODIGOEMPRESAF210 = 0;
  int32_t ixCODIGOESTABF210 = 0;
  int32_t ixNUMCADIMOBF210 = 0;
  int32_t ixVLCUSORCAJUF210 = 0;
  int32_t ixVLBCCREDF210 = 0;
  int32_t ixCSTPISF210 = 0;
  int32_t ixVLCREDPISUTILF210 = 0;
  int32_t ixCSTCOFINSF210 = 0;
  int32_t ixVLCREDCOFINSUTILF210 = 0;
  // Members are destroyed in reverse order of declaration, so this last one goes before the
  // datasets and strings above unless it was released earlier.
  std::unique_ptr<TkCabecalhoRelatorio> FCabecalho;
};

}  // namespace krw
