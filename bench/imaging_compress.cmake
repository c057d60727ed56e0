# Two boards and capture-and-compress through the imaging library, the
# processor time per frame against ffmpeg's on the same frames.
if(TARGET tezxilio AND TARGET tezctl_layer)
  tez_add_bench(bench_imaging_compress SOURCES imaging_compress_bench.cpp
    LIBS tezxilio tezxil tezusr tezkern tezsim tezthread tezctl_layer ${CMAKE_DL_LIBS})
  target_include_directories(bench_imaging_compress PRIVATE
    ${CMAKE_SOURCE_DIR}/imaging/io ${CMAKE_SOURCE_DIR}/platform/sim/src ${CMAKE_CURRENT_SOURCE_DIR})
  add_dependencies(bench_imaging_compress xilIO_KVRAtez xilCompute_JpegKVRAtez
    xilCompute_Mpeg1KVRAtez tez tez_dbm tez_boardsw)
endif()
