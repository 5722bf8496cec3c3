if(KESTROVA_DESKTOP)
  # The chord's keys as evdev codes: a data table, no device or display needed.
  kestrova_library(linux_chord_keys
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chord_keys.cpp
    DEPS kestrova_platform_hotkey)
endif()
if(KESTROVA_DESKTOP)
  # The choice of the shortcut's route: no desktop library, so its table test needs no session.
  kestrova_library(linux_hotkey_route_choice
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotkey_routes.cpp
    DEPS kestrova_common)
endif()
