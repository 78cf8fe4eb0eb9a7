# Installation and the Debian package: the two programs, ostrel as a
# relative link to ravlin, and the manual pages, all below the prefix (and
# DESTDIR), nothing anywhere else.
include(GNUInstallDirs)

install(TARGETS ravlin arvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The link is made once in a folder of its own in the build tree and
# installed as a link, so it lands beside ravlin wherever that goes.
set(ziptools_linkdir ${PROJECT_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${ziptools_linkdir})
file(CREATE_LINK ravlin ${ziptools_linkdir}/ostrel SYMBOLIC)
install(FILES ${ziptools_linkdir}/ostrel DESTINATION ${CMAKE_INSTALL_BINDIR})

set(ziptools_manpages
  ${PROJECT_SOURCE_DIR}/man/ravlin.1
  ${PROJECT_SOURCE_DIR}/man/ostrel.1
  ${PROJECT_SOURCE_DIR}/man/arvik.1)
install(FILES ${ziptools_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME "ziptools")
set(CPACK_PACKAGE_VENDOR "Tolvane")
set(ZIPTOOLS_PACKAGE_CONTACT "Tolvane ziptools team <ziptools@tolvane.invalid>"
  CACHE STRING "Maintainer named in the Debian package")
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
