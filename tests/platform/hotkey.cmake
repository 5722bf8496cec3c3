# The shortcut's spec form: portable, in the main run.
kestrova_test(chord_spec_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chord_spec_test.cpp
  LIBS kestrova_platform_hotkey)
