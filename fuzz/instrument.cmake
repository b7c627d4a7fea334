# Included by the top-level CMakeLists.txt before src/ when VELMORA_FUZZ is
# on: everything compiled after this runs under the address and
# undefined-behaviour sanitizers and, except the engine itself, reports its
# basic blocks to the engine's coverage map.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# The engine: sanitized, but without coverage (the trace-pc callback must
# not call itself, and the engine's own work is no coverage of the code
# under test). velmora_fuzz_coverage holds only the callback and its map.
add_library(velmora_fuzz_coverage STATIC ${CMAKE_CURRENT_LIST_DIR}/engine/coverage.cpp)
add_library(velmora_fuzz_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/engine/engine.cpp ${CMAKE_CURRENT_LIST_DIR}/engine/inputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine/mutator.cpp ${CMAKE_CURRENT_LIST_DIR}/engine/watch.cpp)
target_include_directories(velmora_fuzz_engine PUBLIC ${CMAKE_CURRENT_LIST_DIR}/engine)
target_link_libraries(velmora_fuzz_engine PUBLIC velmora_fuzz_coverage)

# Every later target is instrumented, and every instrumented object calls
# __sanitizer_cov_trace_pc: linking every later target with the callback
# keeps each of them linkable, whichever of them a build asks for.
add_compile_options(-fsanitize-coverage=trace-pc)
link_libraries(velmora_fuzz_coverage)
