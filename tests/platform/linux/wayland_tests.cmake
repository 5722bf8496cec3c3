# The Wayland layers. The keymap suite needs no compositor; the others run in the step of
# scripts/test that started a headless sway (label "wayland"), or the one that started a headless
# mutter (label "mutter"), as that session's user, and stay disabled in any run without their
# session (KESTROVA_WAYLAND_SESSION unset or another), the main run included.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_WAYLAND_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)

  kestrova_test(wayland_keymap_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_keymap_test.cpp
    LIBS kestrova_linux_wayland_keyboard)

  # The tests' own virtual keyboard, the user's keyboard of the suites that type as the user.
  add_library(kestrova_wayland_protocol_keyboard STATIC
    ${CMAKE_CURRENT_LIST_DIR}/protocol_keyboard.cpp)
  target_include_directories(kestrova_wayland_protocol_keyboard PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(kestrova_wayland_protocol_keyboard
    PUBLIC kestrova_linux_wayland_keyboard PRIVATE kestrova_linux_wayland_protocols)
  kestrova_warnings(kestrova_wayland_protocol_keyboard)

  add_executable(kestrova_wayland_entry_fixture
    ${PROJECT_SOURCE_DIR}/tests/platform/fixtures/wayland_entry_window.cpp)
  target_link_libraries(kestrova_wayland_entry_fixture PRIVATE PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  target_include_directories(kestrova_wayland_entry_fixture PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kestrova_warnings(kestrova_wayland_entry_fixture)

  # kestrova_session_suite(NAME SOURCE LABEL FIXTURE SESSION LIBS...): a suite on the compositor
  # of the Wayland session that scripts/test started, with the entry fixture FIXTURE; disabled
  # unless that session runs and, when SESSION names one, is that compositor's.
  function(kestrova_session_suite name source label fixture session)
    # Every test program runs through this (test discovery included): as the session's user.
    set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wayland_as_session_user.sh)
    kestrova_test(${name} SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${source} LIBS ${ARGN}
      LABELS ${label})
    target_compile_definitions(${name} PRIVATE KESTROVA_ENTRY_FIXTURE="$<TARGET_FILE:${fixture}>")
    add_dependencies(${name} ${fixture})
    if(session)
      set(absent "NOT \"\$ENV{KESTROVA_WAYLAND_SESSION}\" STREQUAL \"${session}\"")
    else()
      set(absent "NOT DEFINED ENV{KESTROVA_WAYLAND_SESSION}")
    endif()
    # Read by CTest after the discovered tests and their labels.
    set(gate "${CMAKE_CURRENT_BINARY_DIR}/${name}_wayland_gate.cmake")
    file(WRITE "${gate}"
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK wayland_session)\n"
      "  if(${absent})\n"
      "    set_tests_properties(\${${name}_TESTS} PROPERTIES DISABLED TRUE)\n"
      "  endif()\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${gate}")
  endfunction()

  # kestrova_wayland_test(NAME SOURCE LIBS...): a suite on the session's compositor.
  function(kestrova_wayland_test name source)
    kestrova_session_suite(${name} ${source} wayland kestrova_wayland_entry_fixture "" ${ARGN})
  endfunction()

  kestrova_wayland_test(wayland_paste_tests wayland_paste_test.cpp
    kestrova_dictation kestrova_linux_wayland_clipboard kestrova_wayland_protocol_keyboard
    PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  # A clipboard owner that answers as the test asks: slowly, never, hugely, or with a secret.
  add_executable(kestrova_wayland_clipboard_owner
    ${PROJECT_SOURCE_DIR}/tests/platform/fixtures/wayland_clipboard_owner.cpp)
  target_link_libraries(kestrova_wayland_clipboard_owner PRIVATE kestrova_linux_wayland_protocols
    PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  target_include_directories(kestrova_wayland_clipboard_owner PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kestrova_warnings(kestrova_wayland_clipboard_owner)
  kestrova_wayland_test(wayland_clipboard_tests wayland_clipboard_test.cpp
    kestrova_linux_wayland_clipboard PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  target_compile_definitions(wayland_clipboard_tests PRIVATE
    KESTROVA_CLIPBOARD_OWNER="$<TARGET_FILE:kestrova_wayland_clipboard_owner>")
  add_dependencies(wayland_clipboard_tests kestrova_wayland_clipboard_owner)
  # kwin's fake input keys on a headless kwin that each test starts for itself; in the Wayland
  # step, so that kwin and its clients run as an unprivileged user, as in a desktop session.
  kestrova_wayland_test(wayland_kde_fake_input_tests wayland_kde_fake_input_test.cpp
    kestrova_dictation kestrova_linux_wayland_clipboard kestrova_linux_wayland_evdev_keyboards
    PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  target_compile_definitions(wayland_kde_fake_input_tests PRIVATE
    KESTROVA_KDE_SESSION_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/wayland_kde_session.sh"
    KESTROVA_PACKAGED_ENTRY="${PROJECT_SOURCE_DIR}/packaging/kestrova.desktop")

  # The KDE route of the dictation shortcut on a headless kwin of each test's own, with its fake
  # input as the user's keyboard.
  kestrova_wayland_test(wayland_kde_global_shortcuts_tests wayland_kde_global_shortcuts_test.cpp
    kestrova_linux_desktop_shortcuts kestrova_linux_wayland_connection
    kestrova_linux_wayland_protocols PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  target_compile_definitions(wayland_kde_global_shortcuts_tests PRIVATE
    KESTROVA_KDE_SESSION_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/wayland_kde_session.sh"
    KESTROVA_PACKAGED_ENTRY="${PROJECT_SOURCE_DIR}/packaging/kestrova.desktop")

  # Real terminal emulators on sway, native Wayland, through the routes the program chooses there.
  kestrova_session_suite(wayland_terminal_paste_tests terminal_paste_test.cpp wayland
    kestrova_wayland_entry_fixture sway kestrova_dictation kestrova_linux_paste_routes
    kestrova_linux_atspi_accessibility PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  target_compile_definitions(wayland_terminal_paste_tests PRIVATE
    KESTROVA_TTY_RECORDER="$<TARGET_FILE:kestrova_tty_recorder>" KESTROVA_TERMINAL_SESSION=Sway)
  add_dependencies(wayland_terminal_paste_tests kestrova_tty_recorder)

  # GNOME's remote-desktop keys against a stand-in for mutter's service on a private bus: no
  # compositor needed, so in the main run.
  pkg_check_modules(KESTROVA_MUTTER_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0 xkbcommon)
  kestrova_test(wayland_mutter_keyboard_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_mutter_keyboard_test.cpp
    LIBS kestrova_linux_mutter_remote_desktop PkgConfig::KESTROVA_MUTTER_TEST_GIO)

  # The engine's paste on the headless mutter of its own step of scripts/test (label "mutter"):
  # into a native Wayland entry, and into an X11 one through Xwayland.
  set(kestrova_mutter_paste_libs kestrova_dictation kestrova_linux_mutter_remote_desktop
    PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  kestrova_session_suite(wayland_mutter_paste_tests wayland_mutter_paste_test.cpp mutter
    kestrova_wayland_entry_fixture mutter ${kestrova_mutter_paste_libs})
  kestrova_session_suite(wayland_mutter_clipboard_tests wayland_mutter_clipboard_test.cpp mutter
    kestrova_wayland_entry_fixture mutter ${kestrova_mutter_paste_libs})
  # On mutters of the suite's own (keyboard layouts, restarts), in the same step.
  kestrova_session_suite(wayland_mutter_own_session_tests wayland_mutter_own_session_test.cpp
    mutter kestrova_wayland_entry_fixture mutter ${kestrova_mutter_paste_libs}
    kestrova_linux_wayland_keyboard)
  # The X11 entry fixture is the one of the X11 desktop suites (desktop_layers.cmake).
  kestrova_session_suite(wayland_mutter_x11_paste_tests wayland_mutter_x11_paste_test.cpp mutter
    kestrova_entry_fixture mutter ${kestrova_mutter_paste_libs})
endif()
