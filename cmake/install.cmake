# The installed tree, relocatable: bin/krw finds its libraries in ../lib/krw by an RPATH relative
# to itself, the statement library finds the host library beside it, and krw looks for the
# statement library and the definitions there when they are not beside it (as in the build
# folder). `cpack -G DEB` packs the same tree, with Debian's packages as its dependencies.
include(GNUInstallDirs)

set_target_properties(krw PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/krw")
set_target_properties(krwhost kTribORDemonstracaoLucroPresumidoUnidImob
                      PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS krw RUNTIME DESTINATION bin)
install(TARGETS krwhost kTribORDemonstracaoLucroPresumidoUnidImob
        LIBRARY DESTINATION lib/krw
        RUNTIME DESTINATION bin)
install(DIRECTORY definitions/ DESTINATION share/krw/definitions)
install(FILES README.md DESTINATION share/doc/krw)
if(WIN32 AND KRW_WITH_PDF)
  # The faces the PDF embeds travel with the program on Windows (cmake/windows.cmake copies them).
  install(DIRECTORY ${CMAKE_BINARY_DIR}/share/krw/fonts/ DESTINATION share/krw/fonts)
endif()

set(CPACK_PACKAGE_NAME "krw")
set(CPACK_PACKAGE_VENDOR "krw")
set(CPACK_PACKAGE_CONTACT "krw <krw@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Demonstrativo de receitas e custos de unidades imobiliárias (lucro presumido)")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
# The dependencies are Debian's packages of the libraries the binaries link, as dpkg-shlibdeps
# finds them; the two libraries of our own are in the package itself. The PDF reads its fonts
# from the system's font folders: DejaVu Sans, which no library link shows.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(KRW_WITH_PDF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}")
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-package.cmake)
endif()
include(CPack)
