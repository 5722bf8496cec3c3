# The shortcut grabbed on the X server that the test scripts start, pressed through XTest.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_TEST_XTEST REQUIRED IMPORTED_TARGET xcb xcb-xtest xcb-xkb)
  kestrova_test(x11_hotkey_grab_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_hotkey_grab_test.cpp
    LIBS kestrova_linux_x11_hotkey_grab kestrova_dictation PkgConfig::KESTROVA_TEST_XTEST
    LABELS desktop)
endif()
