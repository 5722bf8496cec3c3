# The shell and the application against the real X server, session bus, keyring and sound server
# that scripts/test starts.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_E2E_X11 REQUIRED IMPORTED_TARGET x11 gtk+-3.0)
  set(e2e_artefacts "${PROJECT_BINARY_DIR}/artefacts")

  kestrova_test(webview_shell_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/webview_shell_test.cpp ${CMAKE_CURRENT_LIST_DIR}/system_leaks.cpp
    LIBS kestrova_linux_webview kestrova_common
    LABELS desktop)

  # The program with the providers pointed at a local server and a line protocol for the tests.
  add_executable(kestrova_e2e_app ${CMAKE_CURRENT_LIST_DIR}/e2e_app.cpp)
  target_link_libraries(kestrova_e2e_app PRIVATE kestrova_linux_shell)
  target_include_directories(kestrova_e2e_app PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kestrova_warnings(kestrova_e2e_app)

  kestrova_test(app_lifecycle_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_lifecycle_test.cpp ${CMAKE_CURRENT_LIST_DIR}/system_leaks.cpp
    LIBS kestrova_shell_core kestrova_test_support PkgConfig::KESTROVA_E2E_X11
    LABELS desktop)
  add_dependencies(app_lifecycle_tests kestrova kestrova_e2e_app)
  # The drawn icons, to compare with what the windows carry.
  target_compile_definitions(app_lifecycle_tests PRIVATE
    KESTROVA_ICONS_DIR="${PROJECT_SOURCE_DIR}/icons")

  # The sound server's null sink is shared: this suite takes the sound-server lock.
  kestrova_test(main_road_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_road_test.cpp ${CMAKE_CURRENT_LIST_DIR}/system_leaks.cpp
    LIBS kestrova_common kestrova_test_support PkgConfig::KESTROVA_E2E_X11
    LABELS desktop pulse)
  add_dependencies(main_road_tests kestrova_e2e_app kestrova_entry_fixture)

  # The dictation shortcut held through XTest, and the compositor binding's launches.
  pkg_check_modules(KESTROVA_E2E_XTEST REQUIRED IMPORTED_TARGET xcb xcb-xtest xcb-xkb)
  kestrova_test(hotkey_road_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotkey_road_test.cpp ${CMAKE_CURRENT_LIST_DIR}/system_leaks.cpp
    LIBS kestrova_common kestrova_test_support kestrova_linux_secret_keychain
      PkgConfig::KESTROVA_E2E_X11 PkgConfig::KESTROVA_E2E_XTEST
    LABELS desktop pulse)
  add_dependencies(hotkey_road_tests kestrova_e2e_app kestrova_entry_fixture)

  foreach(suite webview_shell_tests app_lifecycle_tests main_road_tests hotkey_road_tests)
    target_compile_definitions(${suite} PRIVATE
      KESTROVA_ENTRY_FIXTURE="$<TARGET_FILE:kestrova_entry_fixture>"
      KESTROVA_APP="$<TARGET_FILE:kestrova>"
      KESTROVA_E2E_APP="$<TARGET_FILE:kestrova_e2e_app>"
      KESTROVA_ARTEFACTS_DEFAULT="${e2e_artefacts}")
  endforeach()
endif()

