# Shared build helpers. Every folder under src/, tests/ and bench/ that holds a
# CMakeLists.txt is added automatically, so a new area needs no edit elsewhere.

set(CMAKE_AUTOMOC ON)

# Adds every immediate subfolder of the current source folder that has a CMakeLists.txt.
function(tdw_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# tdw_library(name [SOURCES a.cpp b.h ...] DEPS target ...)
# A static library whose headers are included as "area/File.h" from src/.
# Without SOURCES it takes every .cpp and .h file of its folder.
function(tdw_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${TDW_SOURCE_ROOT}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# tdw_gtest(name [GUI] SOURCES a_test.cpp ... DEPS target ... [LABELS l ...] [ENVIRONMENT K=V ...] [TIMEOUT s]
#           [FIXTURES f ...] [COSTS Suite.Test seconds ...])
# A GoogleTest program run through CTest. Its main() (tests/support) gives each
# run a QCoreApplication (a QApplication with GUI, for tests that make widgets)
# and private XDG folders, so tests never touch the user's files.
# FIXTURES names CTest fixtures (e.g. a local server started by a setup test) every test needs.
# COSTS gives the long tests about the seconds they take: a build without CTest's timings of a
# previous run (a fresh clone, CI) then starts them first, not last, in a parallel run.
# Files the tests make are read back by Debian's Python modules (python3-vobject, python3-icalendar,
# python3-listparser, python3-html5lib), which only the system's own interpreter sees: every test
# finds it in TDW_DEBIAN_PYTHON3, whatever python3 comes first on the PATH.
find_program(TDW_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TDW_DEBIAN_PYTHON3)
  set(TDW_DEBIAN_PYTHON3 python3)
endif()

function(tdw_gtest name)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT;FIXTURES;COSTS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set(support tdw_test_support)
  if(ARG_GUI)
    set(support tdw_test_support_gui)
  endif()
  target_link_libraries(${name} PRIVATE ${support} ${ARG_DEPS} GTest::gtest GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  # Read by LeakSanitizer as the process starts, so it cannot travel in the .env
  # file below; programs the test starts inherit it.
  if(TDW_SANITIZE)
    list(APPEND props ENVIRONMENT "LSAN_OPTIONS=suppressions=${TDW_SOURCE_ROOT}/tests/lsan.supp")
  endif()
  # The test environment travels in a file beside the program, which its main()
  # applies: gtest_discover_tests loses every entry of a list-valued ENVIRONMENT
  # property but the first.
  set(env TIDEWELL_RESOURCES=${TDW_RESOURCES_DIR} TDW_SOURCE_ROOT=${TDW_SOURCE_ROOT}
      TDW_BINARY_ROOT=${CMAKE_BINARY_DIR} TDW_DEBIAN_PYTHON3=${TDW_DEBIAN_PYTHON3} QT_QPA_PLATFORM=offscreen
      ${ARG_ENVIRONMENT})
  string(REPLACE ";" "\n" env "${env}")
  file(GENERATE OUTPUT $<TARGET_FILE:${name}>.env CONTENT "${env}\n")
  # Listing a program's tests starts its application; on a loaded machine or in a sanitizer build
  # that takes more than the default 5 seconds.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
  # The tests exist only once the file that discovery writes is read, so their costs are set
  # in a file CTest reads after it.
  if(ARG_COSTS)
    set(costs "")
    while(ARG_COSTS)
      list(POP_FRONT ARG_COSTS test seconds)
      string(APPEND costs "set_tests_properties([==[${test}]==] PROPERTIES COST ${seconds})\n")
    endwhile()
    set(costs_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_costs.cmake)
    file(GENERATE OUTPUT ${costs_file} CONTENT "${costs}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${costs_file})
  endif()
endfunction()

# tdw_fuzzer(name SOURCES fuzz_x.cpp ... DEPS target ...)
# A libFuzzer target (LLVMFuzzerTestOneInput). Built only with -DTDW_FUZZ=ON and
# clang; scripts/fuzz builds and runs every one of them for a bounded time.
function(tdw_fuzzer name)
  if(NOT TDW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TDW_FUZZERS ${name})
endfunction()
