kestrova_bench(providers_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/providers_bench.cpp
  LIBS kestrova_providers kestrova_recorder kestrova_fake_keychain kestrova_fake_clipboard
       kestrova_test_support)
