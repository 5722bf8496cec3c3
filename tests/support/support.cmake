# Helpers shared by the test suites and benchmarks; never part of the application.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
add_library(kestrova_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_provider_server.cpp
            ${CMAKE_CURRENT_LIST_DIR}/raw_reply_server.cpp
            ${CMAKE_CURRENT_LIST_DIR}/delaying_proxy.cpp)
target_include_directories(kestrova_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(kestrova_test_support PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
                      Threads::Threads)
kestrova_warnings(kestrova_test_support)
