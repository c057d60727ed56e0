# Seconds the longest test of each slow test program took in a release run
# of the whole suite on a busy machine (the figure is only an order). Every
# test of the program gets it as its CTest COST, so that a parallel run
# starts the long tests first instead of leaving them for the tail; a
# program not listed starts after these. (CTest's own measured costs, kept
# in the build tree, take over once the suite has run there.)
set(TEZ_TEST_COSTS
  tezconf_program_test 60
  tool_record_test 26
  tez_validation_test 16
  board_control_waits_test 15
  older_capture_test 9
  older_mpeg1_test 9
  tez_capture_test 8
  example_programs_test 7
  example_programs_older_test 7
  tezconf_window_test 7
  tool_playback_test 7
  vek_test_thread 6
  older_h261_test 6
  tezconf_thread_test 6
  tezconf_call_test 6
  older_device_test 5
  tezsim_video_test 5
  older_cellb_test 4
  enx_driver_test 4
  tez_audio_tools_test 4
  enx_frames_test 4
  older_jpeg_test 4
  h261_compress_test 4
  tez_maint_test 4
  board_board_test 4
  board_control_test 4)
