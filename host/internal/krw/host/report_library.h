#pragma once

// A statement library loaded at run time, with its two exports resolved.

#include <cstdint>
#include <string>

#include "krw/export.h"
#include "krw/host/os.h"
#include "krw/report.h"

namespace krw {

extern "C" {
using ImprimirFunction = void (*)(int32_t report_address);
using ClassDllFunction = TkrwBaseDllClass (*)();
}

class KRW_HOST_API ReportLibrary {
 public:
  // Loads the library and resolves `Imprimir` and `ClassDll`; raises Exception naming the path
  // or the missing export.
  explicit ReportLibrary(const std::string& path);

  // Prints on `report`: passes its address as the 32-bit integer the export takes. Raises
  // Exception when the address does not fit (it always does for a TkrwReport, which is
  // allocated below 2 GiB), and whatever the print raises.
  void Imprimir(TkrwReport* report) const;
  // Passes `address` unchanged: the export's own class test decides.
  void ImprimirAddress(int32_t address) const { imprimir_(address); }
  TkrwBaseDllClass ClassDll() const { return class_dll_(); }

  // The statement library built beside the program.
  static std::string DefaultPath();

 private:
  os::DynamicLibrary library_;
  ImprimirFunction imprimir_;
  ClassDllFunction class_dll_;
};

}  // namespace krw
