# Installation and the Debian package: the two programs, ostrel as a
# relative link to ravlin, and the manual pages, all below the prefix (and
# DESTDIR), nothing anywhere else.
include(GNUInstallDirs)

set(ZIPTOOLS_PACKAGE_CONTACT "Tolvane ziptools team <ziptools@tolvane.invalid>"
  CACHE STRING "Maintainer named in the Debian package")

install(TARGETS ravlin arvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The link is made once in a folder of its own in the build tree and
# installed as a link, so it lands beside ravlin wherever that goes.
set(ziptools_linkdir ${PROJECT_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${ziptools_linkdir})
file(CREATE_LINK ravlin ${ziptools_linkdir}/ostrel SYMBOLIC)
install(FILES ${ziptools_linkdir}/ostrel DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages go in compressed as distributions ship them: gzip -9n keeps
# no name or time in the file, so the same page gives the same bytes.
find_program(ZIPTOOLS_GZIP gzip REQUIRED)
set(ziptools_mandir ${PROJECT_BINARY_DIR}/man)
set(ziptools_manpages "")
foreach(page ravlin.1 ostrel.1 arvik.1)
  add_custom_command(OUTPUT ${ziptools_mandir}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ziptools_mandir}
    COMMAND ${ZIPTOOLS_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${ziptools_mandir}/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND ziptools_manpages ${ziptools_mandir}/${page}.gz)
endforeach()

# The package's documents: the licence as a machine-readable copyright
# file, made from LICENSE (each line indented, empty lines as " ."), and
# the changelog, compressed like the pages.
set(ziptools_docdir ${PROJECT_BINARY_DIR}/doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ziptools_licence)
# Semicolons would split the list of lines: held as a mark meanwhile.
string(REPLACE ";" "<semicolon>" ziptools_licence "${ziptools_licence}")
string(REGEX MATCHALL "[^\n]*\n" ziptools_licence_lines "${ziptools_licence}")
set(ziptools_licence_body "")
foreach(line IN LISTS ziptools_licence_lines)
  string(REGEX REPLACE "\n$" "" line "${line}")
  if(line STREQUAL "")
    string(APPEND ziptools_licence_body " .\n")
  else()
    string(APPEND ziptools_licence_body " ${line}\n")
  endif()
endforeach()
string(REPLACE "<semicolon>" ";" ziptools_licence_body "${ziptools_licence_body}")
string(REGEX REPLACE "\n$" "" ziptools_licence_body "${ziptools_licence_body}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${ziptools_docdir}/copyright @ONLY)
add_custom_command(OUTPUT ${ziptools_docdir}/changelog.gz
  COMMAND ${ZIPTOOLS_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${ziptools_docdir}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(ziptools_documents ALL DEPENDS ${ziptools_manpages} ${ziptools_docdir}/changelog.gz)

install(FILES ${ziptools_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ziptools_docdir}/copyright ${ziptools_docdir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ziptools)

set(CPACK_PACKAGE_NAME "ziptools")
set(CPACK_PACKAGE_VENDOR "Tolvane")
set(CPACK_PACKAGE_CONTACT "${ZIPTOOLS_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZIP archive extractor (ravlin, ostrel) and archiver (arvik)")
set(CPACK_PACKAGE_DESCRIPTION
  "ravlin tests, extracts and lists ZIP archives, and as ostrel it is a\n"
  "detailed lister. arvik creates and updates ZIP archives: add, update,\n"
  "freshen, move and delete entries, deflate, traditional encryption and\n"
  "repair.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The dependencies on the C and C++ run-time libraries are read from the
# programs themselves where the Debian tool for it is there.
find_program(ZIPTOOLS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZIPTOOLS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
include(CPack)
