# The shortcut written as text: portable, in the main run.
kestrova_test(chord_text_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chord_text_test.cpp
  LIBS kestrova_platform_hotkey)
