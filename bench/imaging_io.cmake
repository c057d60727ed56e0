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
