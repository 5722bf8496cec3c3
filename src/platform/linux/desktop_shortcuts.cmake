if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_SHORTCUT_KEYSYMS REQUIRED IMPORTED_TARGET xkbcommon)
  # The chord by the symbols its keys type on a US keyboard, for the services that bind symbols.
  kestrova_library(linux_chord_keysyms
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chord_keysyms.cpp
    DEPS kestrova_platform_hotkey
    PRIVATE_DEPS kestrova_linux_chord_keys PkgConfig::KESTROVA_SHORTCUT_KEYSYMS)
  # The desktop shortcut services' routes of the dictation shortcut: KDE's global shortcuts and
  # the desktop portal's, each on a thread of its own with its own bus connection.
  kestrova_library(linux_desktop_shortcuts
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/shortcut_bus_thread.cpp
      ${CMAKE_CURRENT_LIST_DIR}/kde_global_shortcuts.cpp
      ${CMAKE_CURRENT_LIST_DIR}/portal_global_shortcuts.cpp
    DEPS kestrova_platform_hotkey Threads::Threads
    PRIVATE_DEPS kestrova_linux_chord_keysyms kestrova_linux_session_bus
      kestrova_linux_portal_request)
endif()
