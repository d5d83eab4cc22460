# The manual page, shell completion, the software-centre listing and the
# Debian package (CPack), all installed under the prefix beside the bundle:
#
#   cpack -G DEB --config build/CPackConfig.cmake    (or scripts/package)
#
# The MIME, desktop and icon caches of a Debian system are refreshed by the
# file triggers of shared-mime-info, desktop-file-utils and the icon theme,
# so the package needs no maintainer scripts of its own.

set(UNFURL_APPSTREAM_ID app.unfurl.Unfurl)
set(UNFURL_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)

# unfurl(1), from its scdoc source, compressed as Debian ships manual pages.
find_program(UNFURL_SCDOC scdoc)
find_program(UNFURL_GZIP gzip REQUIRED)
if(UNFURL_SCDOC)
  set(UNFURL_MANUAL ${UNFURL_PACKAGE_DIR}/unfurl.1.gz)
  add_custom_command(OUTPUT ${UNFURL_MANUAL}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UNFURL_PACKAGE_DIR}
    COMMAND sh -c "'${UNFURL_SCDOC}' < '${CMAKE_SOURCE_DIR}/docs/unfurl.1.scd' | '${UNFURL_GZIP}' -9n > '${UNFURL_MANUAL}'"
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/unfurl.1.scd
    COMMENT "Writing the manual page unfurl(1)"
    VERBATIM)
  add_custom_target(unfurl_manual ALL DEPENDS ${UNFURL_MANUAL})
  install(FILES ${UNFURL_MANUAL} DESTINATION share/man/man1)
else()
  message(WARNING "scdoc not found: the manual page is not built (scripts/install-deps installs it)")
endif()

# The Debian changelog, compressed.
set(UNFURL_CHANGELOG ${UNFURL_PACKAGE_DIR}/changelog.gz)
add_custom_command(OUTPUT ${UNFURL_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UNFURL_PACKAGE_DIR}
  COMMAND sh -c "'${UNFURL_GZIP}' -9n < '${CMAKE_SOURCE_DIR}/packaging/debian/changelog' > '${UNFURL_CHANGELOG}'"
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
  VERBATIM)
add_custom_target(unfurl_changelog ALL DEPENDS ${UNFURL_CHANGELOG})
install(FILES ${UNFURL_CHANGELOG} ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION share/doc/unfurl)

# Shell completion.
install(FILES packaging/completion/unfurl.bash DESTINATION share/bash-completion/completions RENAME unfurl)
install(FILES packaging/completion/_unfurl DESTINATION share/zsh/vendor-completions)
install(FILES packaging/completion/unfurl.fish DESTINATION share/fish/vendor_completions.d)

# The software-centre listing, with this version.
configure_file(packaging/metainfo/${UNFURL_APPSTREAM_ID}.metainfo.xml
  ${UNFURL_PACKAGE_DIR}/${UNFURL_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${UNFURL_PACKAGE_DIR}/${UNFURL_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME unfurl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Unfurl developers <unfurl@packages.debian.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack archives and encoded files, and make archives")
set(CPACK_PACKAGE_DESCRIPTION "Unfurl opens archives and encoded files with a double-click, each into a
fresh folder of its own that is then shown, and makes archives from the
files selected in a file manager. It runs the ordinary command-line tools
(tar, gzip, bzip2, xz, zstd, 7-Zip, unar, bsdtar, cabextract and others)
and has no archive code of its own: every format is one entry of its
configuration.
.
It has a Qt desktop front end and a terminal front end for scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The tools the shipped configuration runs for the common formats, and the
# rare ones.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "bzip2, xz-utils, zstd, pigz, lbzip2, p7zip-full, unar, libarchive-tools, cabextract, rpm2cpio, zip, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
  "lzip, plzip, lz4, ncompress, macutils, libgsm-tools, sharutils, uudeview, gnupg, nomarch")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
