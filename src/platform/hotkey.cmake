# The dictation shortcut's chord in the page's spec form: portable, shared by every route.
kestrova_library(platform_hotkey
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotkey.cpp
  DEPS kestrova_common)
