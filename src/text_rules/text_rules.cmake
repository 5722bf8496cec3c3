kestrova_library(text_rules
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/chars.cpp
    ${CMAKE_CURRENT_LIST_DIR}/corrections.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snippet_match.cpp
    ${CMAKE_CURRENT_LIST_DIR}/structure_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/headings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/doses.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rewrite_guard.cpp
  DEPS kestrova_common kestrova_store)
