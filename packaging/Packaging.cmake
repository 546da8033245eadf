# Installing and packaging: the man page and bash completion of korvex-cli, and a Debian
# package (cpack -G DEB) of everything the project installs: korvex-cli, and the window
# with its desktop file and icon when it is built.
include(GNUInstallDirs)

set(KORVEX_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KORVEX_MANPAGE_GZ ${CMAKE_BINARY_DIR}/packaging/korvex-cli.1.gz)
add_custom_command(
  OUTPUT ${KORVEX_MANPAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9n -c '${KORVEX_PACKAGING_DIR}/korvex-cli.1' > '${KORVEX_MANPAGE_GZ}'"
  DEPENDS ${KORVEX_PACKAGING_DIR}/korvex-cli.1
  COMMENT "Compressing the man page of korvex-cli"
  VERBATIM)
add_custom_target(korvex_cli_manpage ALL DEPENDS ${KORVEX_MANPAGE_GZ})

install(FILES ${KORVEX_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KORVEX_PACKAGING_DIR}/korvex-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME korvex-cli)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "korvex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${KORVEX_CREDIT}")
set(CPACK_PACKAGE_CONTACT "${KORVEX_CREDIT} <korvex@${KORVEX_WEB_HOST}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find the JPEG images stored inside other files")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Korvex walks every byte of a file (an executable, a document, a disk image),\n\
finds the JPEG streams stored in it and writes each one out as a file of its\n\
own. korvex is the desktop window; korvex-cli carves from the command line,\n\
with JSON output, SHA-256 provenance, verification and batch runs.")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://${KORVEX_WEB_HOST}/programmy/korvex-english")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# The libraries the programs link are found by dpkg-shlibdeps (package dpkg-dev); without
# it, the ones korvex-cli needs are named by hand.
find_program(KORVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libssl3, libjpeg62-turbo")
endif()
# The window's captions are Chinese: they need a CJK font to show.
if(TARGET korvex)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
endif()
include(CPack)
