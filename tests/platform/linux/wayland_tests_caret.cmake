# The caret query on the real compositors of the Wayland steps of scripts/test, against a native
# Wayland entry that is on the accessibility bus: sway (label "wayland") and mutter (label
# "mutter"). The suite function comes from wayland_tests.cmake, which the glob includes first
# (this file's name sorts after it).
if(COMMAND kestrova_session_suite)
  # The Wayland entry fixture on the accessibility bus, as a desktop's applications are; the
  # other suites keep theirs off it.
  add_executable(kestrova_wayland_accessible_entry_fixture
    ${PROJECT_SOURCE_DIR}/tests/platform/fixtures/wayland_entry_window.cpp)
  target_compile_definitions(kestrova_wayland_accessible_entry_fixture PRIVATE
    KESTROVA_ENTRY_ACCESSIBLE)
  target_link_libraries(kestrova_wayland_accessible_entry_fixture PRIVATE
    PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  target_include_directories(kestrova_wayland_accessible_entry_fixture PRIVATE
    ${PROJECT_SOURCE_DIR}/tests)
  kestrova_warnings(kestrova_wayland_accessible_entry_fixture)

  set(kestrova_caret_test_libs kestrova_dictation kestrova_linux_atspi_accessibility
    kestrova_wayland_protocol_keyboard kestrova_linux_mutter_remote_desktop
    PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  kestrova_session_suite(wayland_caret_tests wayland_caret_test.cpp wayland
    kestrova_wayland_accessible_entry_fixture sway ${kestrova_caret_test_libs})
  kestrova_session_suite(wayland_mutter_caret_tests wayland_caret_test.cpp mutter
    kestrova_wayland_accessible_entry_fixture mutter ${kestrova_caret_test_libs})
  target_compile_definitions(wayland_mutter_caret_tests PRIVATE KESTROVA_CARET_SUITE=MutterCaret)
endif()
