kestrova_library(fake_clipboard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_clipboard.cpp
  DEPS kestrova_common)
