# Installing and packaging: the man pages, the bash completion of korvex-cli, the licence
# and a Debian package (cpack -G DEB) of everything the project installs: korvex-cli, and
# the window with its desktop file, icon, man page and metainfo when it is built.
include(GNUInstallDirs)

set(KORVEX_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KORVEX_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(KORVEX_MAINTAINER "${KORVEX_CREDIT} <korvex@${KORVEX_WEB_HOST}>")
set(KORVEX_HOMEPAGE "http://${KORVEX_WEB_HOST}/programmy/korvex-english")
set(KORVEX_DEBIAN_REVISION 1)
set(KORVEX_DEBIAN_VERSION "${PROJECT_VERSION}-${KORVEX_DEBIAN_REVISION}")
set(KORVEX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${KORVEX_PACKAGE_NAME})
# The software centres' id: the web host reversed (korvex.example.org: org.example.korvex).
string(REPLACE "." ";" host_parts "${KORVEX_WEB_HOST}")
list(REVERSE host_parts)
list(JOIN host_parts "." KORVEX_APPSTREAM_ID)

# Files that carry the name and version are made from templates at configure time, then
# compressed (gzip -n: no time stamp, so the package is the same from one build to the next).
set(KORVEX_GZIPPED "")
function(korvex_gzip_template template out_name)
  configure_file(${KORVEX_PACKAGING_DIR}/${template} ${KORVEX_PACKAGING_OUT}/${out_name} @ONLY)
  set(gz ${KORVEX_PACKAGING_OUT}/${out_name}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND sh -c "gzip -9n -c '${KORVEX_PACKAGING_OUT}/${out_name}' > '${gz}'"
    DEPENDS ${KORVEX_PACKAGING_OUT}/${out_name} ${KORVEX_PACKAGING_DIR}/${template}
    COMMENT "Compressing ${out_name}"
    VERBATIM)
  set(KORVEX_GZIPPED ${KORVEX_GZIPPED} ${gz} PARENT_SCOPE)
endfunction()

korvex_gzip_template(korvex-cli.1.in korvex-cli.1)
install(FILES ${KORVEX_PACKAGING_OUT}/korvex-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KORVEX_PACKAGING_DIR}/korvex-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME korvex-cli)

# The window's man page and its software-centre entry, with the window.
configure_file(${KORVEX_PACKAGING_DIR}/metainfo.xml.in
               ${KORVEX_PACKAGING_OUT}/${KORVEX_APPSTREAM_ID}.metainfo.xml @ONLY)
if(TARGET korvex)
  korvex_gzip_template(korvex.1.in korvex.1)
  install(FILES ${KORVEX_PACKAGING_OUT}/korvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${KORVEX_PACKAGING_OUT}/${KORVEX_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The licence, in Debian's machine-readable copyright format, made from LICENSE so that
# its text lives in one place; and the package's changelog.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${license}")
set(KORVEX_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" grant_at)
string(SUBSTRING "${license}" ${grant_at} -1 grant)
string(STRIP "${grant}" grant)
string(REPLACE "\n\n" "\n.\n" grant "${grant}")
string(REPLACE "\n" "\n " KORVEX_LICENSE_TEXT " ${grant}")
configure_file(${KORVEX_PACKAGING_DIR}/copyright.in ${KORVEX_PACKAGING_OUT}/copyright @ONLY)
install(FILES ${KORVEX_PACKAGING_OUT}/copyright DESTINATION ${KORVEX_DOC_DIR})
korvex_gzip_template(changelog.Debian.in changelog.Debian)
install(FILES ${KORVEX_PACKAGING_OUT}/changelog.Debian.gz DESTINATION ${KORVEX_DOC_DIR})
install(FILES ${KORVEX_PACKAGING_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${KORVEX_PACKAGE_NAME})

add_custom_target(korvex_packaging_files ALL DEPENDS ${KORVEX_GZIPPED})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${KORVEX_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${KORVEX_CREDIT}")
set(CPACK_PACKAGE_CONTACT "${KORVEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORVEX_DEBIAN_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find the JPEG images stored inside other files")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "${PROJECT_NAME} walks every byte of a file (an executable, a document, a disk image),\n\
finds the JPEG streams stored in it and writes each one out as a file of its\n\
own. korvex is the desktop window; korvex-cli carves from the command line,\n\
with JSON output, SHA-256 provenance, verification and batch runs.")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORVEX_HOMEPAGE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# The libraries the programs link are found by dpkg-shlibdeps (package dpkg-dev); without
# it, the ones korvex-cli needs are named by hand.
find_program(KORVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libssl3, libjpeg62-turbo, libtsk19")
endif()
# The window's captions are Chinese: they need a CJK font to show.
if(TARGET korvex)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
endif()
include(CPack)
