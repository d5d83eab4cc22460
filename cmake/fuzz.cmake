# Fuzz targets: every fuzz/*.cpp defines LLVMFuzzerTestOneInput.
#
# With UNFURL_FUZZ (clang only) each becomes a libFuzzer program in
# <build>/fuzz/, run with AddressSanitizer and UndefinedBehaviorSanitizer.
# The core is compiled again for them, with coverage instrumentation
# (-fsanitize=fuzzer-no-link), since the layers' libraries are not; as a static
# library, so that each target takes in only what it uses.
#
# Without it (and with the tests on) each is linked with a small replay
# driver instead, so that the ordinary suite, and the sanitizer build,
# replay the seed corpus and every crash ever found.
#
# Either way a CTest test fuzz_replay.<target> runs fuzz/corpus/<target>/
# and fuzz/regressions/<target>/ through the target.
option(UNFURL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

file(GLOB UNFURL_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
set(UNFURL_FUZZ_OUTPUT_DIR ${CMAKE_BINARY_DIR}/fuzz)

if(UNFURL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "UNFURL_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  set(UNFURL_FUZZ_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g)
  add_library(unfurl_fuzz_core STATIC ${UNFURL_CORE_SOURCES})
  # Built as the layers are, but on its own: it links none of them.
  target_include_directories(unfurl_fuzz_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/fuzz)
  target_compile_definitions(unfurl_fuzz_core PUBLIC UNFURL_VERSION="${PROJECT_VERSION}")
  target_include_directories(unfurl_fuzz_core PUBLIC ${LIBMAGIC_INCLUDE_DIRS} ${UCHARDET_INCLUDE_DIRS})
  target_link_libraries(unfurl_fuzz_core PUBLIC ${CMAKE_DL_LIBS} Threads::Threads)
  target_compile_options(unfurl_fuzz_core PUBLIC ${UNFURL_FUZZ_FLAGS} -fsanitize=fuzzer-no-link)
  target_link_options(unfurl_fuzz_core PUBLIC ${UNFURL_FUZZ_FLAGS} -fsanitize=fuzzer)
  add_custom_target(fuzz_targets)
  foreach(source IN LISTS UNFURL_FUZZ_TARGET_SOURCES)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE unfurl_fuzz_core)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${UNFURL_FUZZ_OUTPUT_DIR})
    add_dependencies(fuzz_targets ${name})
    list(APPEND UNFURL_FUZZ_REPLAYED ${name})
  endforeach()
elseif(UNFURL_TESTS)
  foreach(source IN LISTS UNFURL_FUZZ_TARGET_SOURCES)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source} ${CMAKE_SOURCE_DIR}/fuzz/support/replay_main.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
    target_link_libraries(${name} PRIVATE unfurl_core)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${UNFURL_FUZZ_OUTPUT_DIR})
    list(APPEND UNFURL_FUZZ_REPLAYED ${name})
  endforeach()
endif()

if(UNFURL_FUZZ_REPLAYED)
  enable_testing()
  foreach(name IN LISTS UNFURL_FUZZ_REPLAYED)
    add_test(NAME fuzz_replay.${name}
      COMMAND sh ${CMAKE_SOURCE_DIR}/fuzz/replay $<TARGET_FILE:${name}>
        ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${CMAKE_SOURCE_DIR}/fuzz/regressions/${name})
    set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endforeach()
endif()
