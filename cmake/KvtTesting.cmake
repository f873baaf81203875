# Test helpers shared by every folder.
#
# kvt_add_unit_test(<name> SOURCES <files...> [LIBS <libs...>])
#   A GoogleTest program, labelled "unit"; the sanitizer build runs these.
# kvt_add_system_test(<name> COMMAND <cmd...> [TIMEOUT <s>] [LABELS <l...>])
#   A test that boots boards or talks to outside peers, labelled "system";
#   only the plain build runs these. Every system test is bounded in time.
find_package(GTest REQUIRED)
set(KVT_TESTING_DIR ${CMAKE_CURRENT_LIST_DIR})

# Every test runs without the capability to set the machine's clock.
set(KVT_WITHOUT_CLOCK_CAPS ${CMAKE_CURRENT_LIST_DIR}/without-clock-caps.sh)

function(kvt_add_unit_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  # Every unit test carries the guard that keeps this machine's clock as it is.
  add_executable(${name} ${T_SOURCES} ${KVT_TESTING_DIR}/kvt_sysclock_guard.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} kvt GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${KVT_WITHOUT_CLOCK_CAPS} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT ${T_TIMEOUT})
endfunction()

function(kvt_add_system_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(KVT_SANITIZE)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 180)
  endif()
  add_test(NAME ${name} COMMAND ${KVT_WITHOUT_CLOCK_CAPS} ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "system;${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KVT_BUILD=${CMAKE_BINARY_DIR};KVT_SRC=${CMAKE_SOURCE_DIR}")
endfunction()
