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
  install(FILES ${UNFURL_MANUAL} DESTINATION share/man/man1 COMPONENT unfurl)
else()
  message(WARNING "scdoc not found: the manual page is not built (scripts/install-deps installs it)")
endif()

# The Debian changelog, compressed, and the copyright file, for the packages
# CPack makes (dpkg-buildpackage installs both itself, and configures with
# UNFURL_PACKAGE_DOCS off).
option(UNFURL_PACKAGE_DOCS "Install the Debian changelog and copyright under share/doc" ON)
set(UNFURL_CHANGELOG ${UNFURL_PACKAGE_DIR}/changelog.gz)
add_custom_command(OUTPUT ${UNFURL_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UNFURL_PACKAGE_DIR}
  COMMAND sh -c "'${UNFURL_GZIP}' -9n < '${CMAKE_SOURCE_DIR}/debian/changelog' > '${UNFURL_CHANGELOG}'"
  DEPENDS ${CMAKE_SOURCE_DIR}/debian/changelog
  VERBATIM)
add_custom_target(unfurl_changelog ALL DEPENDS ${UNFURL_CHANGELOG})
if(UNFURL_PACKAGE_DOCS)
  foreach(component unfurl unfurl-desktop)
    install(FILES ${UNFURL_CHANGELOG} ${CMAKE_SOURCE_DIR}/debian/copyright DESTINATION share/doc/${component}
      COMPONENT ${component})
  endforeach()
endif()

# Shell completion.
install(FILES ${UNFURL_COMPLETION_DIR}/unfurl.bash DESTINATION share/bash-completion/completions RENAME unfurl
  COMPONENT unfurl)
install(FILES ${UNFURL_COMPLETION_DIR}/_unfurl DESTINATION share/zsh/vendor-completions COMPONENT unfurl)
install(FILES ${UNFURL_COMPLETION_DIR}/unfurl.fish DESTINATION share/fish/vendor_completions.d COMPONENT unfurl)

# The software-centre listing, with this version.
configure_file(packaging/metainfo/${UNFURL_APPSTREAM_ID}.metainfo.xml
  ${UNFURL_PACKAGE_DIR}/${UNFURL_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${UNFURL_PACKAGE_DIR}/${UNFURL_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo
  COMPONENT unfurl-desktop)

# The desktop entry runs the unfurl command, which is in the package
# unfurl-desktop depends on; lintian looks for it in the entry's own.
install(FILES packaging/lintian/unfurl-desktop DESTINATION share/lintian/overrides COMPONENT unfurl-desktop)

# The Debian packages, one per component, with the fields of debian/control
# (the one place their relations and descriptions are written). The source
# package is made by dpkg-buildpackage from debian/ (scripts/package), so
# CPack makes none.
file(READ ${CMAKE_SOURCE_DIR}/debian/control UNFURL_CONTROL)
# The stanzas become a CMake list: a ";" of the text stands in as the unit
# separator until a field is taken out.
string(ASCII 31 UNFURL_SEMICOLON)
string(REPLACE ";" "${UNFURL_SEMICOLON}" UNFURL_CONTROL "${UNFURL_CONTROL}")
string(REGEX REPLACE "\n[ \t]*\n" "\n\n;" UNFURL_CONTROL_STANZAS "${UNFURL_CONTROL}")
# The value of FIELD in STANZA, continuation lines joined; ${...}
# substitutions, which only dpkg-buildpackage fills, left out.
function(unfurl_control_field stanza field out)
  set(value "")
  if(stanza MATCHES "(^|\n)${field}:([^\n]*(\n[ \t][^\n]*)*)")
    set(value "${CMAKE_MATCH_2}")
  endif()
  string(REGEX REPLACE "\n[ \t]+" "\n" value "${value}")
  string(REPLACE "${UNFURL_SEMICOLON}" ";" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
function(unfurl_control_relation stanza field out)
  unfurl_control_field("${stanza}" ${field} value)
  string(REGEX REPLACE "\\$\\{[^}]*\\}[ \t\n]*,?" "" value "${value}")
  string(REGEX REPLACE "[ \t\n]+" " " value "${value}")
  string(STRIP "${value}" value)
  string(REGEX REPLACE "^,|,$" "" value "${value}")
  string(STRIP "${value}" value)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME unfurl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Unfurl developers <unfurl@packages.debian.invalid>")
# The DEB generator installs under /usr by itself; set here, the prefix
# would go into the source tarball too.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL unfurl)
if(TARGET unfurl-desktop)
  list(APPEND CPACK_COMPONENTS_ALL unfurl-desktop)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
foreach(stanza IN LISTS UNFURL_CONTROL_STANZAS)
  unfurl_control_field("${stanza}" Package package)
  string(STRIP "${package}" package)
  if(NOT package IN_LIST CPACK_COMPONENTS_ALL)
    continue()
  endif()
  string(TOUPPER "${package}" upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  unfurl_control_relation("${stanza}" Depends depends)
  unfurl_control_relation("${stanza}" Recommends recommends)
  unfurl_control_relation("${stanza}" Suggests suggests)
  # "(= ${binary:Version})" is the version being built.
  string(REGEX REPLACE "([a-z0-9.+-]+) \\(= \\)" "\\1 (= ${PROJECT_VERSION})" depends "${depends}")
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}")
  set(CPACK_DEBIAN_${upper}_PACKAGE_RECOMMENDS "${recommends}")
  set(CPACK_DEBIAN_${upper}_PACKAGE_SUGGESTS "${suggests}")
  unfurl_control_field("${stanza}" Description description)
  string(STRIP "${description}" description)
  # A line of "." is an empty line of the paragraphs.
  string(REGEX REPLACE "\n\\.\n" "\n\n" description "${description}")
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${description}")
endforeach()
# The source package proper is dpkg-source's (scripts/package); CPack's
# source tarball (the target package_source) is the tracked tree alone: no
# build tree, no repository.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git(/|$)" "/build[^/]*/" "/obj-[^/]*/")
include(CPack)
