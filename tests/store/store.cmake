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
endif()
