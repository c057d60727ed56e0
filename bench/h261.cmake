# H.261 capture-and-compress against its set bit rate in board time.
if(TARGET tezxilio AND TARGET tezh261blank)
  tez_add_bench(bench_h261_rate SOURCES h261_rate_bench.cpp
    LIBS tezh261blank tezxilio tezxil tezusr tezkern tezsim tezthread ${CMAKE_DL_LIBS})
  target_include_directories(bench_h261_rate PRIVATE ${CMAKE_SOURCE_DIR}/imaging/compress/h261
    ${CMAKE_SOURCE_DIR}/platform/ddi/include)
  add_dependencies(bench_h261_rate xilIO_KVRAtez xilCompute_H261KVRAtez tez tez_dbm tez_boardsw)
endif()
