# The Wayland layers. The keymap suite needs no compositor; the others run in the step of
# scripts/test that started a headless sway (label "wayland"), as that session's user, and stay
# disabled in any run without one (KESTROVA_WAYLAND_SESSION unset), the main run included.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_WAYLAND_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)

  kestrova_test(wayland_keymap_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_keymap_test.cpp
    LIBS kestrova_linux_wayland_keyboard)

  add_executable(kestrova_wayland_entry_fixture
    ${PROJECT_SOURCE_DIR}/tests/platform/fixtures/wayland_entry_window.cpp)
  target_link_libraries(kestrova_wayland_entry_fixture PRIVATE PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  target_include_directories(kestrova_wayland_entry_fixture PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kestrova_warnings(kestrova_wayland_entry_fixture)

  # kestrova_wayland_test(NAME SOURCE LIBS...): a suite on the session's compositor.
  function(kestrova_wayland_test name source)
    # Every test program runs through this (test discovery included): as the session's user.
    set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wayland_as_session_user.sh)
    kestrova_test(${name} SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${source} LIBS ${ARGN}
      LABELS wayland)
    target_compile_definitions(${name} PRIVATE
      KESTROVA_ENTRY_FIXTURE="$<TARGET_FILE:kestrova_wayland_entry_fixture>")
    add_dependencies(${name} kestrova_wayland_entry_fixture)
    # Read by CTest after the discovered tests and their labels.
    set(gate "${CMAKE_CURRENT_BINARY_DIR}/${name}_wayland_gate.cmake")
    file(WRITE "${gate}"
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK wayland_session)\n"
      "  if(NOT DEFINED ENV{KESTROVA_WAYLAND_SESSION})\n"
      "    set_tests_properties(\${${name}_TESTS} PROPERTIES DISABLED TRUE)\n"
      "  endif()\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${gate}")
  endfunction()

  kestrova_wayland_test(wayland_paste_tests wayland_paste_test.cpp
    kestrova_dictation kestrova_linux_wayland_clipboard kestrova_linux_wayland_keyboard
    PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  kestrova_wayland_test(wayland_clipboard_tests wayland_clipboard_test.cpp
    kestrova_linux_wayland_clipboard PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
endif()
