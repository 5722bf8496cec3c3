# The main road inside the headless mutter of its own step of scripts/test (label "mutter"), as
# that session's user: into a native Wayland entry and into an X11 one through Xwayland. Defined
# once every piece is read, since the session suites' function comes from a later one.
if(KESTROVA_DESKTOP)
  function(kestrova_wayland_main_road_suite)
    set(name wayland_main_road_tests)
    # The path is taken from the session suites' folder; the X11 entry is the suite's fixture.
    kestrova_session_suite(${name} ../../e2e/wayland_main_road_test.cpp mutter
      kestrova_entry_fixture mutter kestrova_common kestrova_test_support
      kestrova_linux_mutter_remote_desktop
      PkgConfig::KESTROVA_E2E_X11)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e/system_leaks.cpp)
    add_dependencies(${name} kestrova_e2e_app kestrova_wayland_entry_fixture)
    target_compile_definitions(${name} PRIVATE
      KESTROVA_WAYLAND_ENTRY_FIXTURE="$<TARGET_FILE:kestrova_wayland_entry_fixture>"
      KESTROVA_E2E_APP="$<TARGET_FILE:kestrova_e2e_app>"
      KESTROVA_ARTEFACTS_DEFAULT="${PROJECT_BINARY_DIR}/artefacts")
  endfunction()
  cmake_language(DEFER CALL kestrova_wayland_main_road_suite)
endif()
