# Every folder below src/ is one module: a static library named
# velmora_<module> built from the folder's .cpp files, with the modules and
# system libraries it depends on declared once in src/CMakeLists.txt.
function(velmora_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;EXCLUDE;SOURCES" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${name})
  endif()
  if(M_SOURCES)
    set(sources "")
    foreach(src IN LISTS M_SOURCES)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${M_DIR}/${src})
        list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${M_DIR}/${src})
      endif()
    endforeach()
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${M_DIR}/*.cpp)
  endif()
  foreach(ex IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${M_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(velmora_${name} STATIC ${sources})
    target_include_directories(velmora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(velmora_${name} PUBLIC ${M_DEPS})
  else()
    # A module that is only headers so far.
    add_library(velmora_${name} INTERFACE)
    target_include_directories(velmora_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(velmora_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# One test program per module: the files tests/<module>/*_test.cpp make
# the executable tests/<module>_tests, linked with velmora_<module> and
# GoogleTest. Its files are compiled together, a few to one compiler run
# (a unity build): most of what a test file costs to compile is GoogleTest's
# and the standard library's templates, which one run instantiates once for
# all of its files. Each file keeps its helpers in an anonymous namespace
# of its own (VELMORA_TEST_FILE, below), so files never see each other's.
# On Linux every test case is still a CTest test of its own, run in a
# process of its own.
# LOCK names a resource that the module's tests must not share with each
# other while CTest runs tests in parallel.
function(velmora_tests module)
  cmake_parse_arguments(T "" "LOCK" "DEPS" ${ARGN})
  set(lock "")
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*_test.cpp)
  # Test files the Windows build leaves out (tests/CMakeLists.txt says why).
  if(WIN32)
    foreach(skipped IN LISTS VELMORA_WINDOWS_SKIPPED_TESTS)
      list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${skipped})
    endforeach()
  endif()
  if(NOT tests)
    return()
  endif()
  set(target ${module}_tests)
  add_executable(${target} ${tests})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # Line tables are all a failing test's stack needs; full debug information
  # for GoogleTest's templates costs about 40 % of a test file's compile time.
  # The tests' own code is optimised less (-O1; the modules they test keep the
  # build's level): it runs once, and -O2 on GoogleTest's templates costs
  # another third of the compile time.
  target_compile_options(${target} PRIVATE -g1 -O1)
  if(TARGET velmora_${module})
    target_link_libraries(${target} PRIVATE velmora_${module})
  endif()
  target_link_libraries(${target} PRIVATE velmora_testsupport ${T_DEPS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  if(WIN32)
    # Under Wine, with the manifest the executables have (UTF-8 code
    # page). Each program is one CTest test: starting Wine costs far more
    # than a test case, and nothing has to run at build time, when a first
    # start of Wine may be slow. A failing case is named in the output.
    velmora_windows_resources(${target} DESCRIPTION "VELMORA test ${target}")
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                         ${lock})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${lock})
  endif()
endfunction()
