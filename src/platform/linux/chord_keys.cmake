if(KESTROVA_DESKTOP)
  # The chord's keys as evdev codes: a data table, no device or display needed.
  kestrova_library(linux_chord_keys
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chord_keys.cpp
    DEPS kestrova_platform_hotkey)
endif()
