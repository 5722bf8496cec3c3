kestrova_test(settings_store_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings_store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api_keys_test.cpp
  LIBS kestrova_store kestrova_fake_keychain)

if(TARGET kestrova_linux_secret_keychain)
  kestrova_test(secret_keychain_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_keychain_test.cpp
    LIBS kestrova_linux_secret_keychain
    LABELS unit keyring)
  # Starts a bus and a gnome-keyring of its own.
  pkg_check_modules(KESTROVA_KEYRING_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  kestrova_test(secret_service_restart_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_service_restart_test.cpp
    LIBS kestrova_linux_secret_keychain kestrova_store kestrova_fake_clipboard
      PkgConfig::KESTROVA_KEYRING_TEST_GIO
    LABELS unit keyring)
endif()
