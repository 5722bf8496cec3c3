if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_X11_GRAB REQUIRED IMPORTED_TARGET xcb xcb-xkb xkbcommon xkbcommon-x11)
  # The shortcut grabbed on the X server's root window.
  kestrova_library(linux_x11_hotkey_grab
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_hotkey_grab.cpp
    DEPS kestrova_platform_hotkey Threads::Threads
    PRIVATE_DEPS kestrova_linux_chord_keys PkgConfig::KESTROVA_X11_GRAB)
endif()
