# XTest as the paste keys of a Wayland session, on the headless sway of scripts/test (label
# "wayland"): with a native Wayland entry focused, and with an X11 one (the fixture of the X11
# desktop suites) on Xwayland; and on the headless mutter (label "mutter") with no X window
# focused. The suite functions come from wayland_tests.cmake, which the glob
# includes before this file.
if(COMMAND kestrova_session_suite)
  set(kestrova_xtest_wayland_libs kestrova_dictation kestrova_linux_xtest_keyboard
    kestrova_linux_wayland_clipboard kestrova_wayland_protocol_keyboard
    PkgConfig::KESTROVA_WAYLAND_TEST_GTK)
  kestrova_wayland_test(xtest_wayland_tests xtest_wayland_test.cpp ${kestrova_xtest_wayland_libs})
  kestrova_session_suite(xtest_xwayland_tests xtest_xwayland_test.cpp wayland
    kestrova_entry_fixture sway ${kestrova_xtest_wayland_libs})
  # Mutter's own windows that hold the X focus while no X window has it, in the mutter step.
  kestrova_session_suite(xtest_mutter_tests xtest_mutter_test.cpp mutter
    kestrova_wayland_entry_fixture mutter kestrova_linux_xtest_keyboard
    kestrova_linux_mutter_remote_desktop PkgConfig::KESTROVA_WAYLAND_TEST_GTK
    PkgConfig::KESTROVA_TEST_X11)
endif()
