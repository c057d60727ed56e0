# Shared main() of the test programs: sets the install tree and the fast
# board clock (the caller's environment wins), so a test binary behaves the
# same under CTest and when run by hand.
add_library(tez_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/tez_test_main.cpp)
target_link_libraries(tez_test_main PUBLIC GTest::gtest)
target_include_directories(tez_test_main PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(tez_test_main PRIVATE
  TEZ_TEST_HOME="${TEZ_HOME}" TEZ_TEST_DBM_HOME="${TEZ_DBM_HOME}")

include(${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake)

# tez_add_gtest(NAME SOURCES src... LIBS lib... [ENV var=value...] [PROPS name value...]
#               [PREFIX text])
# A GoogleTest program whose tests run as separate CTest tests; PREFIX goes
# before their names (the same sources built twice, in other settings).
function(tez_add_gtest name)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS;ENV;PROPS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tez_test_main GTest::gtest GTest::gmock Threads::Threads)
  set(props TIMEOUT 300)
  if(T_ENV)
    # The discovered tests would keep only the first of several settings.
    list(LENGTH T_ENV env_count)
    if(env_count GREATER 1)
      message(FATAL_ERROR "tez_add_gtest(${name}): ENV takes one setting, not ${env_count}")
    endif()
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  # Further test properties, as name value pairs.
  if(T_PROPS)
    list(APPEND props ${T_PROPS})
  endif()
  # The program's place in a parallel run (cmake/test_costs.cmake).
  list(FIND TEZ_TEST_COSTS ${name} cost_at)
  if(cost_at GREATER_EQUAL 0)
    math(EXPR cost_at "${cost_at} + 1")
    list(GET TEZ_TEST_COSTS ${cost_at} cost)
    list(APPEND props COST ${cost})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${T_PREFIX}"
    PROPERTIES ${props})
endfunction()
