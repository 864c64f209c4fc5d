# What a Windows user gets: krw.exe with its manifest (UTF-8 as its ANSI code page, long paths)
# and its version information, and the installed tree (bin: krw.exe and every DLL it loads;
# share/krw: the definition and the PDF's fonts) packed by `cpack` as an NSIS installer, which
# puts it under Program Files, adds bin to the user's PATH and takes both away again when
# uninstalled, and as a portable ZIP of the same tree. Debian's nsis package builds the installer.
enable_language(RC)
set(KRW_VERSION_QUAD "${PROJECT_VERSION}.0")
string(REPLACE "." "," KRW_VERSION_COMMAS "${KRW_VERSION_QUAD}")
set(KRW_MANIFEST "${CMAKE_BINARY_DIR}/krw.manifest")
configure_file("${CMAKE_CURRENT_LIST_DIR}/krw.manifest" "${KRW_MANIFEST}" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/krw.rc.in" "${CMAKE_BINARY_DIR}/krw.rc" @ONLY)
target_sources(krw PRIVATE "${CMAKE_BINARY_DIR}/krw.rc")
set_source_files_properties("${CMAKE_BINARY_DIR}/krw.rc" TARGET_DIRECTORY krw
                            PROPERTIES OBJECT_DEPENDS "${KRW_MANIFEST}")

# The DLLs krw.exe and the statement library load, beside krw.exe as in the build folder.
install(TARGETS krw_sqlite3 RUNTIME DESTINATION bin)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  install(FILES "${CMAKE_BINARY_DIR}/${dll}" DESTINATION bin)
endforeach()
if(KRW_WITH_POSTGRESQL)
  install(FILES "${CMAKE_BINARY_DIR}/libpq.dll" DESTINATION bin)
endif()

set(CPACK_GENERATOR "NSIS;ZIP")
# The tree itself at the package's root (not under /usr as in the .deb), its programs stripped.
set(CPACK_PACKAGING_INSTALL_PREFIX "")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "krw-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "krw")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "krw")
set(CPACK_NSIS_DISPLAY_NAME "krw ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "krw")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A 64-bit installer (NSIS's amd64 stubs) for a 64-bit program: it runs where krw.exe runs,
# Wine without its 32-bit part included.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# The user's PATH gets bin (krw.exe typed at any prompt), also in a silent install (/S), where
# the options page of CPACK_NSIS_MODIFY_PATH would leave it out; a PATH that only held it is
# removed with it. The installer's key (Software\krw\krw, under the vendor's) goes with the
# vendor's key when nothing else is under it: CPack's own uninstaller leaves that one empty.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  Push '$INSTDIR\\bin'
  Call AddToPath")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  Push '$INSTDIR\\bin'
  Call un.RemoveFromPath
  ReadRegStr $0 HKCU 'Environment' 'PATH'
  StrCmp $0 '' 0 +2
    DeleteRegValue HKCU 'Environment' 'PATH'
  DeleteRegKey SHCTX 'Software\\krw\\krw'
  DeleteRegKey /ifempty SHCTX 'Software\\krw'")
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
