# VELMORA_SANITIZE=ON builds everything (the launcher, its tools and the
# tests) with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer.
# Undefined behaviour stops the program like a memory error does, and the
# standard library checks its preconditions (indexes, empty containers).
# Use a build folder of its own (scripts/test.sh uses build-asan); the test
# run's sanitizer settings are in tests/CMakeLists.txt.
# It is optimised less (-O1, the level the sanitizers are made for) and
# carries only line tables for its reports' stacks (-g1): that halves its
# compile time, most of which goes to the tests' templates.
option(VELMORA_SANITIZE "Build with -fsanitize=address,undefined" OFF)
if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
                      -O1 -g1)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()
