# A page command's round trip through the command router and the dispatcher (and the test bridge).
if(KESTROVA_TESTS)
  kestrova_bench(shell_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp
    LIBS kestrova_test_bridge kestrova_test_support PkgConfig::BRIDGE_HTTPLIB)
endif()
