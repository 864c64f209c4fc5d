# Cross-build for Windows x86-64 with MinGW-w64, the posix thread model (std::mutex and
# std::thread need it). The dependencies come from scripts/windows-deps.sh, which prepares them
# in KRW_WINDOWS_DEPS (default: deps/ inside the build folder). Tests and programs run under
# Wine when the build runs them (test discovery, ctest), through cmake/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KRW_WINDOWS_DEPS)
  set(KRW_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps")
endif()
set(KRW_WINDOWS_DEPS "${KRW_WINDOWS_DEPS}" CACHE PATH "Windows dependencies (scripts/windows-deps.sh)")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${KRW_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Through cmake/wine-run.sh, which runs once more a start that Wine ends without a word.
find_program(KRW_WINE NAMES wine wine64)
if(KRW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
endif()
# The suites are listed when ctest runs them, not while building (each listing starts Wine).
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
