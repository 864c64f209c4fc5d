#include "krw/host/report_library.h"

#include <filesystem>
#include <system_error>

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
  PrintScope print(CurrentConnection());
  imprimir_(static_cast<int32_t>(address));
  print.Finish();
}

std::string ReportLibrary::DefaultPath() {
  // Beside the program in the build folder; in an installed tree, in lib/krw beside bin.
  const std::string name = os::SharedLibraryFileName("kTribORDemonstracaoLucroPresumidoUnidImob");
  const std::string beside = os::ProgramPath(name);
  const std::string installed = os::ProgramPath("../lib/krw/" + name);
  std::error_code error;
  if (!std::filesystem::exists(os::PathFromUtf8(beside), error) &&
      std::filesystem::exists(os::PathFromUtf8(installed), error)) {
    return installed;
  }
  return beside;
}

}  // namespace krw
