kestrova_bench(pipeline_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp
  LIBS kestrova_dictation kestrova_fake_desktop kestrova_fake_audio kestrova_fake_clipboard
       kestrova_fake_keychain kestrova_test_support)
