if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_AUTOSTART_GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0)
  # Launch at login through an XDG autostart entry.
  kestrova_library(linux_launch_at_login
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/launch_at_login_xdg.cpp
    DEPS kestrova_common
    PRIVATE_DEPS PkgConfig::KESTROVA_AUTOSTART_GLIB)
endif()
