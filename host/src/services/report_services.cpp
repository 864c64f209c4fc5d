#include <new>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/fault.h"
#include "krw/host/os.h"
#include "krw/report.h"

namespace krw {

ReportSink::~ReportSink() = default;

void TkpqPowerParam::SetValues(std::string_view name, std::string_view value) {
  fault::Check(fault::Site::kSetValues);
  if (name.empty()) throw Exception("nome de parâmetro vazio");
  // A name is a short text on the host; cutting a longer one would silently set another
  // parameter, so it is refused instead.
  if (name.size() > kMaxNameLength && CodePointCount(name) > kMaxNameLength) {
    throw Exception("nome de parâmetro com mais de 128 caracteres: '" + std::string(name) + "'");
  }
  sink_->SetValue(name, value);
}

void* TkrwReport::operator new(std::size_t size) {
  return os::AllocateLow(size);
}

void TkrwReport::operator delete(void* pointer) noexcept {
  os::FreeLow(pointer);
}

TkrwReport::TkrwReport(ReportSink* sink) : TkpqPowerQuery(sink), sink_(sink) {}

TkrwReport::~TkrwReport() = default;

void TkrwReport::SetUserParam(const std::string& name, std::string value) {
  user_params_[name] = std::move(value);
}

std::string TkrwReport::UserParam(std::string_view name) const {
  auto found = user_params_.find(name);
  return found == user_params_.end() ? std::string() : found->second;
}

void TkrwReport::RepPrintSection(int section) {
  fault::Check(fault::Site::kRepPrintSection);
  // The unit data lines are printed on the unit register's current row: the sinks that show the
  // unit's registration learn it here.
  const ReportSink::Note note = sink_->NoteBefore(section);
  if (note == ReportSink::Note::kUnit) {
    if (const TDataSet* units = PrintScope::UnitRegister(); units != nullptr && !units->IsEmpty()) {
      if (const TField* unit = units->FindField("NUMCADIMOB"); unit != nullptr) {
        sink_->UnitShown(unit->AsInteger());
      }
    }
  }
  // A detail line stands under the sold-unit row being walked: its month of receipt.
  if (note == ReportSink::Note::kLine) {
    if (const TDataSet* sold = PrintScope::SoldUnits(); sold != nullptr) {
      if (const TField* month = sold->FindField("COMPRECEB"); month != nullptr) {
        sink_->LineMonth(month->AsDateTime());
      }
    }
  }
  sink_->PrintSection(section);
}

std::string TkrwBaseDll::Versao() {
  return std::string();
}
void TkrwBaseDll::CriarListaSectionsParaZebrar() {}
void TkrwBaseDll::CriarListaSectionsTrocaCor() {}
void TkrwBaseDll::RepInterno(TkDMReport*) {}
void TkrwBaseDll::ImprimirInterno() {}
void TkrwBaseDll::DoParamChange(TObject*, TkpqParamItem*) {}
void TkrwBaseDll::DoParamEnter(TObject*, TkpqParamItem*) {}
void TkrwBaseDll::DoParamExit(TObject*, TkpqParamItem*) {}
void TkrwBaseDll::DoZebradoBeforeSection(TObject*, int) {}
void TkrwBaseDll::DepoisConfigurar(TWinControl*) {}
void TkrwBaseDll::AntesConfigurar(TWinControl*) {}

std::string TkrwBaseDll::RepParam(std::string_view name) const {
  return report_->UserParam(name);
}

void TkrwBaseDll::RepEndOfPage(bool flag) {
  fault::Check(fault::Site::kRepEndOfPage);
  report_->Sink()->EndOfPage(flag);
}

TkCabecalhoRelatorio::TkCabecalhoRelatorio(TkrwReport* report, bool, bool, bool, bool, bool,
                                           Variant&, int, int, int, const std::string&,
                                           const std::string&, bool)
    : report_(report) {
  fault::Check(fault::Site::kHeaderCreate);
  report_->Sink()->HeaderCreated();
}

void TkCabecalhoRelatorio::Executar(int company) {
  fault::Check(fault::Site::kHeaderExecutar);
  report_->Sink()->HeaderCompany(company);
}

void TkCabecalhoRelatorio::SetCodigoEstab(const std::string& estab) {
  fault::Check(fault::Site::kHeaderEstab);
  report_->Sink()->HeaderEstab(estab);
}

}  // namespace krw
