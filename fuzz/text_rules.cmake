kestrova_fuzz(text_rules_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_rules_fuzz.cpp LIBS kestrova_text_rules)
target_include_directories(text_rules_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests)
