kestrova_library(fake_desktop
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_shell.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_keyboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_accessibility.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_key_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_hotkey_route.cpp
  DEPS kestrova_platform_hotkey kestrova_common Threads::Threads)
