// The library's entry points: the registered report class and the two exports the host calls.

#include <cstdint>
#include <memory>

#include "kTribORDemonstracaoLucroPresumidoUnidImob.h"
#include "krw/export.h"
#include "krw/platform.h"
#include "krw/report.h"

namespace krw {

// The registered report class; set once while the library loads, never changed afterwards.
TkrwBaseDllClass FClassDll = nullptr;

namespace {

// The library's main block: runs when the loader initialises the library, before either export
// can be called.
const struct Registration {
  Registration() {
    FClassDll = ClassOf<TkTribORDemonstracaoLucroPresumidoUnidImob>(
        "TkTribORDemonstracaoLucroPresumidoUnidImob");
  }
} registration;

}  // namespace
}  // namespace krw

// Prints the statement on the host report whose address `report_address` carries. Raises when
// the address is not that of a live host report; the report instance is freed on every path.
extern "C" KRW_EXPORT void Imprimir(int32_t report_address) {
  using namespace krw;
  // Sign extension: a report object below 2 GiB comes back unchanged; bits of a wider argument
  // were never passed.
  const void* address = reinterpret_cast<const void*>(static_cast<intptr_t>(report_address));
  TkrwReport* report = ClassTest<TkrwReport>(address);
  if (report == nullptr) {
    throw Exception("Erro: Endereço: " + IntToHex(report_address, 8) + " nao é de relatório.");
  }
  if (FClassDll == nullptr) throw Exception("FClassDll está nil.");
  const std::unique_ptr<TkrwBaseDll> instance = FClassDll->Create(report);
  instance->ImprimirInterno();
}

// The registered report class.
extern "C" KRW_EXPORT krw::TkrwBaseDllClass ClassDll() {
  return krw::FClassDll;
}
