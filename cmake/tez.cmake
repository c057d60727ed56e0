# tez_add_gtest(NAME src... LIBS lib...)
# A GoogleTest program whose tests run under CTest, each with the environment
# that points the system at the build's install tree and keeps every run
# apart (own device directory, fast board clock).
function(tez_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 300
      ENVIRONMENT "TEZHOME=${TEZ_HOME};TEZDBMHOME=${TEZ_DBM_HOME};TEZ_TIME_SCALE=10;${T_ENV}")
endfunction()
