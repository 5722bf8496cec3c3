if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  pkg_check_modules(KESTROVA_INDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1
                    gdk-pixbuf-2.0)
  # Windows with web views, the asset scheme and the calls into the pages.
  kestrova_library(linux_webview
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/webview_shell.cpp
      ${CMAKE_CURRENT_LIST_DIR}/webview_window.cpp
      ${CMAKE_CURRENT_LIST_DIR}/uri_scheme.cpp
    DEPS kestrova_common PkgConfig::KESTROVA_WEBKIT)
  # The tray icon and menu.
  kestrova_library(linux_tray_icon
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_icon.cpp
    DEPS kestrova_common PkgConfig::KESTROVA_INDICATOR)
endif()
