# Capture converters of the board's imaging handler beside libyuv doing the
# same conversions on the same frames.
if(TARGET tezxilio AND TARGET tezsim)
  find_library(TEZ_LIBYUV yuv)
  if(TEZ_LIBYUV)
    tez_add_bench(bench_capture_convert SOURCES imaging_io_bench.cpp
      LIBS tezxilio tezxil tezsim ${TEZ_LIBYUV})
    target_include_directories(bench_capture_convert PRIVATE
      ${CMAKE_SOURCE_DIR}/imaging/io ${CMAKE_SOURCE_DIR}/platform/sim/src)
  endif()
endif()

# Live capture and capture-and-compress through the imaging library at the
# board's own frame rate (ffmpeg for the comparison).
if(TARGET tezxilio AND TARGET tezctl_layer)
  tez_add_bench(bench_imaging_capture SOURCES imaging_capture_bench.cpp
    LIBS tezxilio tezxil tezusr tezkern tezsim tezthread tezctl_layer ${CMAKE_DL_LIBS})
  target_include_directories(bench_imaging_capture PRIVATE
    ${CMAKE_SOURCE_DIR}/imaging/io ${CMAKE_SOURCE_DIR}/platform/sim/src ${CMAKE_SOURCE_DIR}/control)
  add_dependencies(bench_imaging_capture xilIO_KVRAtez xilCompute_JpegKVRAtez
    xilCompute_Mpeg1KVRAtez tez tez_dbm tez_boardsw)
endif()
