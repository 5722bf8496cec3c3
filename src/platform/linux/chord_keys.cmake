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
if(KESTROVA_DESKTOP)
  # The probe of the shortcut's offers and the start of the chosen chord route.
  kestrova_library(linux_hotkey_routes
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotkey_routes_setup.cpp
    DEPS kestrova_linux_hotkey_route_choice kestrova_platform_hotkey
    PRIVATE_DEPS kestrova_linux_evdev_key_source kestrova_linux_desktop_shortcuts
      kestrova_linux_x11_hotkey_grab)
endif()
