#pragma once

// The host's report services: the report object a print runs on, its parameter collection, the
// base class of report libraries with its metaclass, and the page-header object.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "krw/export.h"
#include "krw/platform.h"

namespace krw {

class TkrwReport;

// Where a report's output goes: the trace, or a renderer that lays the sections out. Calls come
// in the order the report makes them.
class KRW_HOST_API ReportSink {
 public:
  virtual ~ReportSink();
  // A report parameter was set; it keeps that value until set again.
  virtual void SetValue(std::string_view name, std::string_view value) = 0;
  // A section is to be printed with the parameter values last set.
  virtual void PrintSection(int section) = 0;
  // The page-header object was created.
  virtual void HeaderCreated() = 0;
  // The page header now shows this company.
  virtual void HeaderCompany(int company) = 0;
  // The page header now shows this establishment.
  virtual void HeaderEstab(std::string_view estab) = 0;
  // The current page ends here.
  virtual void EndOfPage(bool flag) = 0;
  // The host's own notes beside the report's calls, which a trace does not record: which of the
  // sections about to print want one. The sink says, by its definition (the unit headings and
  // the detail lines of its table); none by default.
  enum class Note : uint8_t { kNone, kUnit, kLine };
  virtual Note NoteBefore(int section) const {
    (void)section;
    return Note::kNone;
  }
  // The unit data line about to be printed (a kUnit section) is that of this unit registration
  // (NUMCADIMOB).
  virtual void UnitShown(int64_t unit) { (void)unit; }
  // The detail line about to be printed (a kLine section) belongs to the sold-unit row of this
  // month of receipt (its COMPRECEB): the cost lines carry no month of their own.
  virtual void LineMonth(double month) { (void)month; }
};

// The report's parameter collection. Values are handed straight to the report's sink, which keeps
// them as far as it needs them.
class KRW_HOST_API TkpqPowerParam : public TObject {
 public:
  static constexpr std::size_t kMaxNameLength = 128;  // code points

  explicit TkpqPowerParam(ReportSink* sink) : sink_(sink) {}
  // Sets one report parameter. Raises Exception for an empty name or a name longer than 128
  // characters, naming it.
  void SetValues(std::string_view name, std::string_view value);

 private:
  ReportSink* sink_;
};

class KRW_HOST_API TkpqPowerQuery : public TObject {
 public:
  explicit TkpqPowerQuery(ReportSink* sink) : params_(sink) {}
  // The parameter collection; fetch it anew before every assignment.
  TkpqPowerParam* GetParams() noexcept { return &params_; }

 private:
  TkpqPowerParam params_;
};

// The host report object a print runs on. It is allocated below 2 GiB, so that its address fits
// the 32-bit parameter of a report library's Imprimir (also for classes derived from it).
class KRW_HOST_API TkrwReport : public TkpqPowerQuery {
 public:
  static void* operator new(std::size_t size);
  static void operator delete(void* pointer) noexcept;

  explicit TkrwReport(ReportSink* sink);
  ~TkrwReport() override;

  // The user's parameter values, as typed. A name not given reads as empty text.
  void SetUserParam(const std::string& name, std::string value);
  std::string UserParam(std::string_view name) const;
  const std::map<std::string, std::string, std::less<>>& UserParams() const noexcept {
    return user_params_;
  }

  // Prints a section of the report definition with the parameter values last set.
  void RepPrintSection(int section);
  ReportSink* Sink() const noexcept { return sink_; }

 private:
  ReportSink* sink_;
  std::map<std::string, std::string, std::less<>> user_params_;
};

// Types that appear in the base class's virtual interface; the statement does not use them.
class KRW_HOST_API TkDMReport : public TObject {};
class KRW_HOST_API TkpqParamItem : public TObject {};
class KRW_HOST_API TWinControl : public TObject {};

// Base of report libraries' report classes. The constructor keeps the host report for the
// object's life; the library never frees it.
class KRW_HOST_API TkrwBaseDll : public TObject {
 public:
  explicit TkrwBaseDll(TkrwReport* report) : report_(report) {}

  // Virtual operations in slot order. The constructor's slot, between RepInterno and
  // ImprimirInterno, is taken by the metaclass below (C++ has no virtual constructors).
  virtual std::string Versao();
  virtual void CriarListaSectionsParaZebrar();
  virtual void CriarListaSectionsTrocaCor();
  virtual void RepInterno(TkDMReport* data_module);
  virtual void ImprimirInterno();
  virtual void DoParamChange(TObject* sender, TkpqParamItem* item);
  virtual void DoParamEnter(TObject* sender, TkpqParamItem* item);
  virtual void DoParamExit(TObject* sender, TkpqParamItem* item);
  virtual void DoZebradoBeforeSection(TObject* sender, int section);
  virtual void DepoisConfigurar(TWinControl* control);
  virtual void AntesConfigurar(TWinControl* control);

 protected:
  TkrwReport* Report() const noexcept { return report_; }
  // The value of a user parameter as text; empty when none was given.
  std::string RepParam(std::string_view name) const;
  // Ends the current page.
  void RepEndOfPage(bool flag);

 private:
  TkrwReport* report_;
};

// The metaclass of TkrwBaseDll: a class reference whose `Create` is the virtual constructor.
struct KRW_HOST_API TkrwBaseDllClassInfo {
  const char* class_name;
  std::unique_ptr<TkrwBaseDll> (*create)(TkrwReport* report);

  std::unique_ptr<TkrwBaseDll> Create(TkrwReport* report) const { return create(report); }
};
using TkrwBaseDllClass = const TkrwBaseDllClassInfo*;

// The class reference of T, a class derived from TkrwBaseDll with TkrwBaseDll's constructor.
template <class T>
TkrwBaseDllClass ClassOf(const char* class_name) {
  static const TkrwBaseDllClassInfo info{class_name,
                                         [](TkrwReport* report) -> std::unique_ptr<TkrwBaseDll> {
                                           return std::make_unique<T>(report);
                                         }};
  return &info;
}

// The page-header object: it tells the report's page header which company and establishment the
// following pages belong to.
class KRW_HOST_API TkCabecalhoRelatorio : public TObject {
 public:
  // The flags, the variant, the three integers and the two texts select what the page header
  // shows; the statement passes fixed values and the host's header shows the company, the
  // establishment, the period and the page numbers.
  TkCabecalhoRelatorio(TkrwReport* report, bool show_logo, bool show_filters, bool show_company,
                       bool show_user, bool show_page_numbers, Variant& company_filter, int company,
                       int branch, int group, const std::string& title, const std::string& subtitle,
                       bool landscape);
  // The following pages belong to this company.
  void Executar(int company);
  // The following pages belong to this establishment.
  void SetCodigoEstab(const std::string& estab);

 private:
  TkrwReport* report_;
};

}  // namespace krw
