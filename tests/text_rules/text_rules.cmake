kestrova_test(text_rules_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/corrections_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snippet_match_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/structure_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/headings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doses_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rewrite_guard_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chain_test.cpp
  LIBS kestrova_text_rules kestrova_fake_keychain kestrova_fake_clipboard)
