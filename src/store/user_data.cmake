kestrova_library(user_data
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/data_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/identity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hints.cpp
    ${CMAKE_CURRENT_LIST_DIR}/templates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snippets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vocabulary.cpp
  DEPS kestrova_store kestrova_common)
