# Shared build rules for every target of the project.

set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

add_library(quorvex_options INTERFACE)
target_compile_options(quorvex_options INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(quorvex_options INTERFACE QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
target_include_directories(quorvex_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(QUORVEX_WERROR)
  target_compile_options(quorvex_options INTERFACE -Werror)
endif()
if(QUORVEX_SANITIZE)
  target_compile_options(quorvex_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quorvex_options INTERFACE -fsanitize=address,undefined)
endif()

if(QUORVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVEX_FUZZ needs clang (libFuzzer)")
  endif()
  # Undefined behaviour stops a fuzz run as it stops a test of the sanitizer
  # build: reported and recovered from, it would pass as a clean run.
  target_compile_options(quorvex_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(quorvex_options INTERFACE -fsanitize=address,undefined)
  add_custom_target(quorvex_fuzzers)
endif()

# quorvex_fuzz(<name> SOURCES files... LIBS targets... [SEEDS dir])
# A libFuzzer target over outside bytes. Built only with QUORVEX_FUZZ=ON
# (clang); each becomes the ctest case <name> labelled "fuzz", running for
# QUORVEX_FUZZ_SECONDS from the seed folder (copied, so the run adds nothing
# to the source tree). scripts/test runs them in a build of their own when
# clang is on the machine.
function(quorvex_fuzz name)
  if(NOT QUORVEX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  set(QUORVEX_FUZZ_SECONDS 20 CACHE STRING "Run time of each fuzz test in seconds")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quorvex_options ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${name} PRIVATE QUORVEX_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  add_dependencies(quorvex_fuzzers ${name})
  set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(_seeds "")
  if(ARG_SEEDS)
    set(_seeds ${ARG_SEEDS})
  endif()
  add_test(NAME ${name}
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$0\" -max_total_time=${QUORVEX_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \"$1\" $2"
            $<TARGET_FILE:${name}> ${_corpus} "${_seeds}")
  math(EXPR _timeout "${QUORVEX_FUZZ_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT ${_timeout}
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen" FIXTURES_REQUIRED real_home)
endfunction()

# quorvex_library(<layer> [DEPS targets...])
# One static library per source folder: every .cpp/.h in the folder, so a
# new unit needs no edit here.
function(quorvex_library layer)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _srcs INCLUDE REGEX "\\.cpp$")
  if(_srcs)
    file(GLOB _all CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
         ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    add_library(quorvex_${layer} STATIC ${_all})
    target_link_libraries(quorvex_${layer} PUBLIC quorvex_options ${ARG_DEPS})
  else()
    add_library(quorvex_${layer} INTERFACE)
    target_link_libraries(quorvex_${layer} INTERFACE quorvex_options ${ARG_DEPS})
  endif()
endfunction()

# quorvex_gtest(<name> SOURCES files... LIBS targets... [LABELS labels...]
#               [TIMEOUT s] [GUI] [WHOLE])
# A GoogleTest executable whose cases are registered one by one with CTest
# (with WHOLE, as one CTest case: its disabled cases, which its own cases
# run in child processes, are then no cases of the run).
# GUI tests get a main that creates a QApplication on the offscreen platform.
# Every case runs headless and with a timeout, so a forgotten modal loop
# fails instead of hanging the run.
function(quorvex_gtest name)
  cmake_parse_arguments(ARG "GUI;WHOLE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    set(_main quorvex_testmain_gui)
  else()
    set(_main quorvex_testmain)
  endif()
  target_link_libraries(${name} PRIVATE quorvex_options ${ARG_LIBS} ${_main})
  target_compile_definitions(${name} PRIVATE
    QUORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUORVEX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(_properties
      TIMEOUT ${ARG_TIMEOUT}
      LABELS "${ARG_LABELS}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      FIXTURES_REQUIRED real_home)
  if(ARG_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${_properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_properties})
  endif()
endfunction()

# Test mains and helpers, built once and shared by every test executable.
function(quorvex_test_support)
  if(TARGET quorvex_testmain)
    return()
  endif()
  set(_dir ${PROJECT_SOURCE_DIR}/tests/support)
  add_library(quorvex_testmain STATIC ${_dir}/TestMain.cpp ${_dir}/TestSandbox.cpp ${_dir}/TestSupport.cpp)
  target_link_libraries(quorvex_testmain PUBLIC quorvex_options Qt6::Core GTest::gtest)
  target_include_directories(quorvex_testmain PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(quorvex_testmain PUBLIC QUORVEX_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  add_library(quorvex_testmain_gui STATIC ${_dir}/TestMain.cpp ${_dir}/TestSandbox.cpp ${_dir}/TestSupport.cpp)
  target_link_libraries(quorvex_testmain_gui PUBLIC quorvex_options Qt6::Widgets Qt6::Test GTest::gtest)
  target_include_directories(quorvex_testmain_gui PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(quorvex_testmain_gui PUBLIC QUORVEX_TEST_GUI QUORVEX_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  quorvex_gtest(test_support_TestSandbox SOURCES ${_dir}/TestSandboxTest.cpp LIBS Qt6::Core LABELS support WHOLE)
  # The run's first and last cases: a listing of the user's home, config
  # and data folders before any test, compared after all of them. Every
  # test requires the fixture, so a partial run (ctest -R ...) checks too.
  add_test(NAME home_listing_before COMMAND ${_dir}/home-unchanged before ${PROJECT_BINARY_DIR}/home-listing.txt)
  add_test(NAME home_unchanged COMMAND ${_dir}/home-unchanged after ${PROJECT_BINARY_DIR}/home-listing.txt)
  set_tests_properties(home_listing_before PROPERTIES FIXTURES_SETUP real_home LABELS support)
  set_tests_properties(home_unchanged PROPERTIES FIXTURES_CLEANUP real_home LABELS support)
endfunction()

# quorvex_layer_tests(<layer> LIBS targets... [GUI] [TIMEOUT s])
# Every <Unit>Test.cpp in the calling folder becomes its own test executable
# test_<layer>_<Unit>, so one unit's tests build and fail on their own.
function(quorvex_layer_tests layer)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  set(_gui)
  if(ARG_GUI)
    set(_gui GUI)
  endif()
  set(_timeout 120)
  if(ARG_TIMEOUT)
    set(_timeout ${ARG_TIMEOUT})
  endif()
  foreach(_t IN LISTS _tests)
    get_filename_component(_unit ${_t} NAME_WE)
    string(REGEX REPLACE "Test$" "" _unit ${_unit})
    quorvex_gtest(test_${layer}_${_unit} SOURCES ${_t} LIBS ${ARG_LIBS}
                  LABELS ${layer} TIMEOUT ${_timeout} ${_gui})
  endforeach()
endfunction()
