# The dictation shortcut through the desktop shortcut services. The symbol tables and the portal
# route (against a stand-in portal on a private bus) need no desktop: in the main run.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_SHORTCUTS_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  kestrova_test(chord_keysym_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chord_keysyms_test.cpp
    LIBS kestrova_linux_chord_keysyms)
  kestrova_test(portal_global_shortcuts_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_global_shortcuts_test.cpp
    LIBS kestrova_linux_desktop_shortcuts PkgConfig::KESTROVA_SHORTCUTS_TEST_GIO)
endif()

