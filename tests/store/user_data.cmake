kestrova_test(user_data_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/user_data_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vocabulary_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hints_test.cpp
  LIBS kestrova_user_data kestrova_fake_keychain kestrova_fake_clipboard)
kestrova_test(user_data_concurrency_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_data_concurrency_test.cpp
  LIBS kestrova_user_data kestrova_fake_keychain kestrova_fake_clipboard
  LABELS unit concurrency)
