# The listening panel on the real compositors of the Wayland steps of scripts/test, each time beside
# a native Wayland entry: a layer surface on sway (label "wayland"), the X11 window through
# Xwayland on mutter (label "mutter"). The suite function comes from wayland_tests.cmake, which the
# glob includes first (this file's name sorts after it).
if(COMMAND kestrova_session_suite)
  pkg_check_modules(KESTROVA_PANEL_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gtk-layer-shell-0)
  set(kestrova_panel_test_libs kestrova_linux_gtk_panel kestrova_linux_webview kestrova_shell_assets
    kestrova_dictation PkgConfig::KESTROVA_PANEL_TEST_GTK)
  kestrova_session_suite(wayland_panel_tests wayland_panel_test.cpp wayland
    kestrova_wayland_entry_fixture sway ${kestrova_panel_test_libs}
    kestrova_linux_wayland_clipboard kestrova_wayland_protocol_keyboard)
  kestrova_session_suite(wayland_mutter_panel_tests wayland_mutter_panel_test.cpp mutter
    kestrova_wayland_entry_fixture mutter ${kestrova_panel_test_libs}
    kestrova_linux_mutter_remote_desktop)
  # The web view's libraries keep caches for the process's life.
  foreach(suite wayland_panel_tests wayland_mutter_panel_tests)
    target_sources(${suite} PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e/system_leaks.cpp)
  endforeach()
endif()
