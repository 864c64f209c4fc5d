#include "krw/host/report_library.h"

#include <cstdint>

#include "krw/host/connection.h"

namespace krw {

ReportLibrary::ReportLibrary(const std::string& path)
    : library_(path),
      imprimir_(reinterpret_cast<ImprimirFunction>(library_.Symbol("Imprimir"))),
      class_dll_(reinterpret_cast<ClassDllFunction>(library_.Symbol("ClassDll"))) {}

void ReportLibrary::Imprimir(TkrwReport* report) const {
  const auto address = reinterpret_cast<uintptr_t>(report);
  if (address > static_cast<uintptr_t>(INT32_MAX)) {
    throw Exception(
        "o objeto de relatório está acima de 2 GiB e não cabe no parâmetro de Imprimir");
  }
  const PrintScope print(CurrentConnection());
  imprimir_(static_cast<int32_t>(address));
}

std::string ReportLibrary::DefaultPath() {
  return os::ExecutableDir() + "/" +
         os::SharedLibraryFileName("kTribORDemonstracaoLucroPresumidoUnidImob");
}

}  // namespace krw
