# The backup commands over a real store on fakes, a local library server and support endpoint.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(kestrova_backup_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/library_server.cpp)
target_include_directories(kestrova_backup_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(kestrova_backup_test_support PRIVATE PkgConfig::HTTPLIB Threads::Threads)
kestrova_warnings(kestrova_backup_test_support)

set(kestrova_backup_test_libs
  kestrova_backup kestrova_fake_desktop_services kestrova_fake_clipboard kestrova_fake_keychain
  kestrova_test_support
  kestrova_backup_test_support)

kestrova_test(backup_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings_bundle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/template_library_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/diagnostic_report_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_desktop_services_test.cpp
  LIBS ${kestrova_backup_test_libs})

# Runs under ThreadSanitizer too: the tsan preset's ctest -L concurrency picks these.
kestrova_test(backup_concurrency_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/library_concurrency_test.cpp
  LIBS ${kestrova_backup_test_libs}
  LABELS unit concurrency)
