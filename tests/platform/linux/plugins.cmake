# The shell's plug-in layers on Linux: single instance, launch at login, the desktop's folders
# and handlers (against a private D-Bus session the suite starts itself), and relaunching.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_PLUGIN_TEST_GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)
  kestrova_test(linux_plugin_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/single_instance_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/autostart_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/process_relaunch_test.cpp
    LIBS kestrova_linux_single_instance kestrova_linux_launch_at_login
         kestrova_linux_process_relaunch
         PkgConfig::KESTROVA_PLUGIN_TEST_GIO)
endif()
if(KESTROVA_DESKTOP)
  # Its own program: the suite gives GLib a private home before any test runs.
  kestrova_test(linux_desktop_plugin_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_test.cpp
    LIBS kestrova_linux_desktop PkgConfig::KESTROVA_PLUGIN_TEST_GIO)
endif()
