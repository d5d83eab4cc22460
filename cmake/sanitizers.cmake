# AddressSanitizer (with LeakSanitizer, on by default with it on Linux) and
# UndefinedBehaviorSanitizer for every target, for the reliability checks.
# Undefined behaviour stops the program instead of being reported and
# passed over, so that a test cannot pass with one in it.
option(UNFURL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(UNFURL_SANITIZE)
  set(UNFURL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${UNFURL_SANITIZER_FLAGS})
  add_link_options(${UNFURL_SANITIZER_FLAGS})
endif()
