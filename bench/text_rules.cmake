kestrova_bench(text_rules_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_rules_bench.cpp
  LIBS kestrova_text_rules)
