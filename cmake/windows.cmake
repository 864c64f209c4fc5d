# The Windows x86-64 build (cmake/mingw-w64-x86_64.cmake): the libraries come from
# scripts/windows-deps.sh instead of pkg-config. SQLite is built from its amalgamation as a DLL
# of its own, shared by the host and the tests; toml++, CLI11 and nlohmann-json are headers.
# zlib (the PDF's pages, the workbook's parts) is MinGW's static library from Debian's
# libz-mingw-w64-dev: no DLL of its own to ship; libdeflate (the PDF's page contents) is
# cross-built from Debian's source as a static library. libpq is cross-built from Debian's PostgreSQL
# source; OpenSSL's libcrypto (the PDF's signature) from Debian's openssl source, as a static
# library linked into the host.
enable_language(C)

foreach(option KRW_BUILD_BENCH)
  if(${option})
    message(STATUS "${option} is not available on Windows: OFF")
    set(${option} OFF CACHE BOOL "" FORCE)
  endif()
endforeach()

if(NOT EXISTS "${KRW_WINDOWS_DEPS}/sqlite/sqlite3.c")
  message(FATAL_ERROR "${KRW_WINDOWS_DEPS} lacks the Windows dependencies: scripts/windows-deps.sh ${KRW_WINDOWS_DEPS}")
endif()

# The compile-time options of Debian's libsqlite3 that change what SQL sees.
add_library(krw_sqlite3 SHARED "${KRW_WINDOWS_DEPS}/sqlite/sqlite3.c")
set_target_properties(krw_sqlite3 PROPERTIES PREFIX "" OUTPUT_NAME sqlite3)
target_include_directories(krw_sqlite3 SYSTEM PUBLIC "${KRW_WINDOWS_DEPS}/sqlite")
target_compile_definitions(krw_sqlite3 PRIVATE
  SQLITE_API=__declspec\(dllexport\) SQLITE_THREADSAFE=1 SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_ENABLE_COLUMN_METADATA SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_SECURE_DELETE
  SQLITE_SOUNDEX SQLITE_USE_URI=1 SQLITE_DEFAULT_SYNCHRONOUS=2 SQLITE_MAX_VARIABLE_NUMBER=250000
  SQLITE_ENABLE_UNLOCK_NOTIFY SQLITE_ENABLE_DBSTAT_VTAB)
target_compile_definitions(krw_sqlite3 INTERFACE SQLITE_API=__declspec\(dllimport\))
add_library(PkgConfig::SQLITE3 ALIAS krw_sqlite3)

if(KRW_WITH_PDF OR KRW_WITH_XLSX)
  find_library(KRW_ZLIB_STATIC NAMES libz.a REQUIRED)
  find_path(KRW_ZLIB_INCLUDE zlib.h REQUIRED)
  add_library(ZLIB::ZLIB STATIC IMPORTED)
  set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION "${KRW_ZLIB_STATIC}"
                                              INTERFACE_INCLUDE_DIRECTORIES "${KRW_ZLIB_INCLUDE}")
endif()
if(KRW_WITH_PDF)
  # libdeflate (the PDF's page contents), cross-built by scripts/windows-deps.sh from Debian's
  # source as a static library.
  if(NOT EXISTS "${KRW_WINDOWS_DEPS}/libdeflate/lib/libdeflatestatic.lib")
    message(FATAL_ERROR "${KRW_WINDOWS_DEPS} lacks libdeflate: scripts/windows-deps.sh ${KRW_WINDOWS_DEPS}")
  endif()
  add_library(krw_libdeflate STATIC IMPORTED)
  set_target_properties(krw_libdeflate PROPERTIES
    IMPORTED_LOCATION "${KRW_WINDOWS_DEPS}/libdeflate/lib/libdeflatestatic.lib"
    INTERFACE_INCLUDE_DIRECTORIES "${KRW_WINDOWS_DEPS}/libdeflate/include")
  # The fonts the PDF embeds, beside krw.exe (share/krw/fonts), copied from Debian's
  # fonts-dejavu-core.
  foreach(face DejaVuSans.ttf DejaVuSans-Bold.ttf)
    if(NOT EXISTS "/usr/share/fonts/truetype/dejavu/${face}")
      message(FATAL_ERROR "/usr/share/fonts/truetype/dejavu/${face} is missing (fonts-dejavu-core)")
    endif()
    file(COPY "/usr/share/fonts/truetype/dejavu/${face}" DESTINATION "${CMAKE_BINARY_DIR}/share/krw/fonts")
  endforeach()
endif()

add_library(krw_windows_headers INTERFACE)
target_include_directories(krw_windows_headers SYSTEM INTERFACE "${KRW_WINDOWS_DEPS}/include")
add_library(krw_tomlpp INTERFACE)
target_link_libraries(krw_tomlpp INTERFACE krw_windows_headers)
target_compile_definitions(krw_tomlpp INTERFACE TOML_HEADER_ONLY=1)
add_library(PkgConfig::TOMLPP ALIAS krw_tomlpp)
add_library(CLI11::CLI11 ALIAS krw_windows_headers)
add_library(nlohmann_json::nlohmann_json ALIAS krw_windows_headers)
# cpp-httplib as one header (scripts/windows-deps.sh), over Winsock.
if(KRW_WITH_SERVE)
  if(NOT EXISTS "${KRW_WINDOWS_DEPS}/include/httplib.h")
    message(FATAL_ERROR "${KRW_WINDOWS_DEPS}/include lacks httplib.h: scripts/windows-deps.sh ${KRW_WINDOWS_DEPS}")
  endif()
  add_library(krw_httplib INTERFACE)
  target_link_libraries(krw_httplib INTERFACE krw_windows_headers ws2_32)
  add_library(PkgConfig::HTTPLIB ALIAS krw_httplib)
endif()

# libpq as scripts/windows-deps.sh installs it: the DLL, its import library and its headers; the
# DLL beside the programs.
if(KRW_WITH_POSTGRESQL)
  set(libpq_root "${KRW_WINDOWS_DEPS}/libpq")
  if(NOT EXISTS "${libpq_root}/bin/libpq.dll")
    message(FATAL_ERROR "${libpq_root} lacks libpq: scripts/windows-deps.sh ${KRW_WINDOWS_DEPS}")
  endif()
  add_library(krw_libpq SHARED IMPORTED GLOBAL)
  set_target_properties(krw_libpq PROPERTIES
    IMPORTED_LOCATION "${libpq_root}/bin/libpq.dll"
    IMPORTED_IMPLIB "${libpq_root}/lib/libpq.a"
    INTERFACE_INCLUDE_DIRECTORIES "${libpq_root}/include")
  add_library(PkgConfig::LIBPQ ALIAS krw_libpq)
  file(COPY "${libpq_root}/bin/libpq.dll" DESTINATION "${CMAKE_BINARY_DIR}")
endif()

# libcrypto as scripts/windows-deps.sh installs it (static, with the Windows libraries it calls),
# under the name the host links; the PDF is then signed as on Linux.
if(KRW_WITH_PDF)
  set(openssl_root "${KRW_WINDOWS_DEPS}/openssl")
  if(NOT EXISTS "${openssl_root}/lib/libcrypto.a")
    message(FATAL_ERROR "${openssl_root} lacks libcrypto: scripts/windows-deps.sh ${KRW_WINDOWS_DEPS}")
  endif()
  add_library(krw_libcrypto STATIC IMPORTED GLOBAL)
  set_target_properties(krw_libcrypto PROPERTIES
    IMPORTED_LOCATION "${openssl_root}/lib/libcrypto.a"
    INTERFACE_INCLUDE_DIRECTORIES "${openssl_root}/include"
    INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32")
  add_library(OpenSSL::Crypto ALIAS krw_libcrypto)
  set(OpenSSL_FOUND TRUE)
endif()

# One C++ runtime for every module: the compiler's runtime DLLs beside the programs.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
    message(FATAL_ERROR "the compiler's ${dll} was not found")
  endif()
  file(COPY "${dll_path}" DESTINATION "${CMAKE_BINARY_DIR}")
endforeach()
