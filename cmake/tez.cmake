# Shared main() of the test programs: sets the install tree and the fast
# board clock (the caller's environment wins), so a test binary behaves the
# same under CTest and when run by hand.
add_library(tez_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/tez_test_main.cpp)
target_link_libraries(tez_test_main PUBLIC GTest::gtest)
target_include_directories(tez_test_main PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(tez_test_main PRIVATE
  TEZ_TEST_HOME="${TEZ_HOME}" TEZ_TEST_DBM_HOME="${TEZ_DBM_HOME}")

include(${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake)

# The threaded parts, whose tests the ThreadSanitizer build of the test
# command runs: every test program in these folders and the programs named
# below (the cores of the conference program and the video tool). Their
# tests carry the label "tsan" unless TEST_LABELS gives them another.
set(TEZ_TSAN_FOLDERS board driver platform/thread platform/ddi platform/sim
  imaging/io imaging/compress imaging/older audio pipeline)
set(TEZ_TSAN_PROGRAMS tezconf_udp_test tezconf_call_test tezconf_addrbook_test
  tezconf_options_test tezconf_thread_test videotool_test)

# tez_add_gtest(NAME SOURCES src... LIBS lib... [ENV var=value...] [PROPS name value...]
#               [PREFIX text] [TEST_LABELS label filter...])
# A GoogleTest program whose tests run as separate CTest tests; PREFIX goes
# before their names (the same sources built twice, in other settings).
# A test has one label. TEST_LABELS: the tests a GoogleTest filter selects
# get that label instead of the program's: "forks_after_threads" for tests
# that fork after threads have started, which ThreadSanitizer cannot
# follow. The ThreadSanitizer run takes the tests labelled tsan.
function(tez_add_gtest name)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS;ENV;PROPS;TEST_LABELS" ${ARGN})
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
  set(label "")
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(threaded ${TEZ_TSAN_FOLDERS})
    if(folder STREQUAL threaded OR folder MATCHES "^${threaded}/")
      set(label tsan)
    endif()
  endforeach()
  if(name IN_LIST TEZ_TSAN_PROGRAMS)
    set(label tsan)
  endif()
  # One discovery per labelled filter, and one for the rest.
  set(others "")
  list(LENGTH T_TEST_LABELS pair_items)
  math(EXPR odd "${pair_items} % 2")
  if(odd)
    message(FATAL_ERROR "tez_add_gtest(${name}): TEST_LABELS takes label filter pairs")
  endif()
  set(i 0)
  while(i LESS pair_items)
    math(EXPR j "${i} + 1")
    list(GET T_TEST_LABELS ${i} own_label)
    list(GET T_TEST_LABELS ${j} filter)
    gtest_discover_tests(${name}
      TEST_LIST ${name}_${own_label}_TESTS
      TEST_FILTER "${filter}"
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${T_PREFIX}"
      PROPERTIES ${props} LABELS ${own_label})
    list(APPEND others "${filter}")
    math(EXPR i "${i} + 2")
  endwhile()
  set(rest_filter "")
  if(others)
    string(JOIN ":" joined ${others})
    set(rest_filter TEST_FILTER "-${joined}")
  endif()
  if(label)
    list(APPEND props LABELS ${label})
  endif()
  gtest_discover_tests(${name}
    ${rest_filter}
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${T_PREFIX}"
    PROPERTIES ${props})
endfunction()
