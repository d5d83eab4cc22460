# Installation: a relocatable bundle under <prefix>/lib/unfurl/Unfurl.app,
# the launcher <prefix>/bin/unfurl (a relative symbolic link into it: the
# program finds its bundle through /proc/self/exe, which resolves the link),
# and the system-wide desktop integration: the desktop entry, the MIME
# package and the icons.
#
#   cmake --install build --strip --prefix /usr/local
#
# The desktop entry runs "unfurl" from PATH, so the tree can be moved; a
# user whose prefix is not on PATH runs `unfurl --install-desktop-integration`,
# which writes the absolute path. The MIME and desktop databases of the
# prefix are refreshed by the packaging (or by hand: update-mime-database
# <prefix>/share/mime, update-desktop-database <prefix>/share/applications).

set(UNFURL_INSTALL_BUNDLE lib/unfurl/Unfurl.app)
set(UNFURL_INTEGRATION_DIR ${CMAKE_BINARY_DIR}/share)

# The generated desktop entry and MIME package, in the build tree.
add_executable(unfurl_generate_integration src/integration/tools/generate_integration.cpp)
target_link_libraries(unfurl_generate_integration PRIVATE unfurl_integration)
# The shell completion scripts of packaging/completion, with the services
# and extensions of this configuration written in.
set(UNFURL_COMPLETION_DIR ${UNFURL_INTEGRATION_DIR}/completion)
set(UNFURL_INTEGRATION_FILES
  ${UNFURL_INTEGRATION_DIR}/applications/unfurl.desktop
  ${UNFURL_INTEGRATION_DIR}/mime/packages/unfurl.xml
  ${UNFURL_COMPLETION_DIR}/unfurl.bash
  ${UNFURL_COMPLETION_DIR}/_unfurl
  ${UNFURL_COMPLETION_DIR}/unfurl.fish)
add_custom_command(OUTPUT ${UNFURL_INTEGRATION_FILES}
  COMMAND unfurl_generate_integration --resources ${CMAKE_SOURCE_DIR}/resources --output ${UNFURL_INTEGRATION_DIR}
    --completion ${CMAKE_SOURCE_DIR}/packaging/completion
  DEPENDS unfurl_generate_integration
    ${CMAKE_SOURCE_DIR}/resources/document-types.tsv
    ${CMAKE_SOURCE_DIR}/resources/filesConfig.plist
    ${CMAKE_SOURCE_DIR}/resources/servicesConfig.plist
    ${CMAKE_SOURCE_DIR}/packaging/completion/unfurl.bash
    ${CMAKE_SOURCE_DIR}/packaging/completion/_unfurl
    ${CMAKE_SOURCE_DIR}/packaging/completion/unfurl.fish
  COMMENT "Generating the desktop entry, the MIME package and the completion scripts"
  VERBATIM)
add_custom_target(unfurl_integration_files ALL DEPENDS ${UNFURL_INTEGRATION_FILES})
# Built with the program, so that whatever runs it (the tests) has them.
add_dependencies(unfurl unfurl_integration_files)

# The bundle's own helper programs, built into its resources like the
# tools a command may carry there: unfurl-decode runs the fast gzip and
# bzip2 decoders as strictly as the classic tools; unfurl-save makes an
# archive beside its destination and puts it in place only when the tool
# succeeded; unfurl-initramfs unpacks each part of a cpio file of several. Each is started once per request: no shared C++ runtime to load.
function(unfurl_bundle_helper name source)
  add_executable(${name} ${source} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${UNFURL_RESOURCE_DIR})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT UNFURL_SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  add_dependencies(unfurl ${name})
endfunction()
unfurl_bundle_helper(unfurl-decode src/helpers/unfurl_decode.cpp)
# zlib decodes a small gzip file in unfurl-decode itself.
find_package(ZLIB REQUIRED)
target_link_libraries(unfurl-decode PRIVATE ZLIB::ZLIB)
unfurl_bundle_helper(unfurl-save src/helpers/unfurl_save.cpp src/foundation/journal.cpp)
unfurl_bundle_helper(unfurl-initramfs src/helpers/unfurl_initramfs.cpp)

# Two components, as the Debian packages split them: "unfurl", the
# terminal front end with the bundle (no Qt), and "unfurl-desktop", the Qt
# front end with what the desktop shows of it. The per-user integration
# (`unfurl --install-desktop-integration`) copies the bundle's own icons, so
# those stay with the terminal front end.
#
#   cmake --install build --component unfurl
#
# The bundle. Resources come from the built bundle, so that whatever the
# build put there is installed too; executables in it keep their mode.
install(TARGETS unfurl RUNTIME DESTINATION ${UNFURL_INSTALL_BUNDLE} COMPONENT unfurl)
if(TARGET unfurl-desktop)
  install(TARGETS unfurl-desktop RUNTIME DESTINATION ${UNFURL_INSTALL_BUNDLE} COMPONENT unfurl-desktop)
endif()
# The helpers go in as programs, so that a stripping install strips them.
install(DIRECTORY ${UNFURL_RESOURCE_DIR}/ DESTINATION ${UNFURL_INSTALL_BUNDLE}/Resources USE_SOURCE_PERMISSIONS
  COMPONENT unfurl
  PATTERN unfurl-decode EXCLUDE PATTERN unfurl-save EXCLUDE PATTERN unfurl-initramfs EXCLUDE)
install(TARGETS unfurl-decode unfurl-save unfurl-initramfs RUNTIME DESTINATION ${UNFURL_INSTALL_BUNDLE}/Resources COMPONENT unfurl)

# The launcher, relative so that the prefix can move.
install(CODE [[
  set(unfurl_bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(MAKE_DIRECTORY "${unfurl_bin}")
  message(STATUS "Installing: ${unfurl_bin}/unfurl -> ../lib/unfurl/Unfurl.app/unfurl")
  file(CREATE_LINK ../lib/unfurl/Unfurl.app/unfurl "${unfurl_bin}/unfurl" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unfurl_bin}/unfurl")
]] COMPONENT unfurl)

# The desktop integration of the prefix.
install(FILES ${UNFURL_INTEGRATION_DIR}/applications/unfurl.desktop DESTINATION share/applications
  COMPONENT unfurl-desktop)
install(FILES ${UNFURL_INTEGRATION_DIR}/mime/packages/unfurl.xml DESTINATION share/mime/packages
  COMPONENT unfurl-desktop)
# The icons of the theme are the bundle's own, through relative links: one
# copy, which the per-user integration copies from the bundle.
file(GLOB_RECURSE UNFURL_ICONS CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/resources/icons/hicolor
  ${CMAKE_SOURCE_DIR}/resources/icons/hicolor/*)
install(CODE "
  foreach(icon ${UNFURL_ICONS})
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/\${icon}\")
    get_filename_component(directory \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${directory}\")
    # From share/icons/hicolor/SIZE/KIND/ up to the prefix.
    file(CREATE_LINK \"../../../../../${UNFURL_INSTALL_BUNDLE}/Resources/icons/hicolor/\${icon}\" \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
  endforeach()
" COMPONENT unfurl-desktop)
