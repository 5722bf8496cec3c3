# The Linux desktop layers. Those labelled desktop run against the real X server, clipboard, XTest
# and accessibility bus that the test scripts start; the others need none of them.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(KESTROVA_TEST_X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(KESTROVA_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

  # A separate program with a focused text entry: our clipboard and its entry meet through the
  # X server as two applications do.
  add_executable(kestrova_entry_fixture ${PROJECT_SOURCE_DIR}/tests/platform/fixtures/entry_window.cpp)
  target_link_libraries(kestrova_entry_fixture PRIVATE PkgConfig::KESTROVA_GTK)
  target_include_directories(kestrova_entry_fixture PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kestrova_warnings(kestrova_entry_fixture)

  # A clipboard owner that answers as the test asks: slowly, never, hugely, or with a secret.
  pkg_check_modules(KESTROVA_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(kestrova_x11_clipboard_owner
    ${PROJECT_SOURCE_DIR}/tests/platform/fixtures/x11_clipboard_owner.cpp)
  target_link_libraries(kestrova_x11_clipboard_owner PRIVATE PkgConfig::KESTROVA_TEST_XCB
    PkgConfig::KESTROVA_TEST_GLIB)
  target_include_directories(kestrova_x11_clipboard_owner PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kestrova_warnings(kestrova_x11_clipboard_owner)

  # kestrova_desktop_test(NAME SOURCE LIBS...): a suite that drives the entry fixture.
  function(kestrova_desktop_test name source)
    kestrova_test(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${source} LIBS ${ARGN} LABELS desktop)
    target_compile_definitions(${name} PRIVATE
      KESTROVA_ENTRY_FIXTURE="$<TARGET_FILE:kestrova_entry_fixture>")
    add_dependencies(${name} kestrova_entry_fixture)
  endfunction()

  kestrova_desktop_test(desktop_paste_tests paste_desktop_test.cpp
    kestrova_dictation kestrova_linux_gtk_clipboard kestrova_linux_xtest_keyboard
    PkgConfig::KESTROVA_GTK PkgConfig::KESTROVA_TEST_X11)
  target_compile_definitions(desktop_paste_tests PRIVATE
    KESTROVA_CLIPBOARD_OWNER="$<TARGET_FILE:kestrova_x11_clipboard_owner>")
  add_dependencies(desktop_paste_tests kestrova_x11_clipboard_owner)
  # The clipboard contract on the GTK clipboard, with the same owner program.
  target_sources(desktop_paste_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gtk_clipboard_test.cpp)
  kestrova_desktop_test(desktop_panel_tests panel_desktop_test.cpp
    kestrova_linux_gtk_panel PkgConfig::KESTROVA_GTK PkgConfig::KESTROVA_TEST_X11)
  kestrova_desktop_test(desktop_caret_tests caret_desktop_test.cpp
    kestrova_dictation kestrova_linux_atspi_accessibility PkgConfig::KESTROVA_GTK)

  # Its own program: the accessibility connection is made once per process.
  kestrova_test(caret_no_bus_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/caret_no_bus_test.cpp
    LIBS kestrova_dictation kestrova_linux_atspi_accessibility)
  kestrova_test(hud_placement_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel_placement_test.cpp
    LIBS kestrova_linux_gtk_panel)
  # The evdev decoder on recorded bytes: no input device needed.
  kestrova_test(evdev_key_source_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/evdev_decoder_test.cpp
    LIBS kestrova_linux_evdev_key_source kestrova_dictation kestrova_test_support)
  kestrova_test(gtk_main_thread_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_thread_test.cpp
    LIBS kestrova_linux_gtk_main_thread kestrova_linux_xtest_keyboard PkgConfig::KESTROVA_TEST_GLIB)
endif()

# Real terminal emulators as paste targets, each running this recorder of the bytes it receives.
if(KESTROVA_DESKTOP)
  add_executable(kestrova_tty_recorder ${PROJECT_SOURCE_DIR}/tests/platform/fixtures/tty_recorder.cpp)
  kestrova_warnings(kestrova_tty_recorder)
  kestrova_desktop_test(desktop_terminal_paste_tests terminal_paste_test.cpp
    kestrova_dictation kestrova_linux_paste_routes kestrova_linux_atspi_accessibility
    PkgConfig::KESTROVA_GTK)
  target_compile_definitions(desktop_terminal_paste_tests PRIVATE
    KESTROVA_TTY_RECORDER="$<TARGET_FILE:kestrova_tty_recorder>" KESTROVA_TERMINAL_SESSION=X11)
  add_dependencies(desktop_terminal_paste_tests kestrova_tty_recorder)
endif()
