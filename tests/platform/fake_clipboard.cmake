kestrova_test(fake_clipboard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_clipboard_test.cpp
  LIBS kestrova_fake_clipboard
  LABELS unit concurrency)
