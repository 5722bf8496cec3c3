pkg_check_modules(UPDATER_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UPDATER_TEST_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
kestrova_test(updater_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater_archive_test.cpp
  LIBS kestrova_updater kestrova_test_support PkgConfig::UPDATER_TEST_SODIUM
       PkgConfig::UPDATER_TEST_ARCHIVE)
# The release script makes the packages the suite installs.
target_compile_definitions(updater_tests PRIVATE KESTROVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The install suite runs the application's own install rules from this build.
if(TARGET kestrova)
  add_dependencies(updater_tests kestrova)
  target_compile_definitions(updater_tests PRIVATE KESTROVA_INSTALL_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                                   KESTROVA_CMAKE="${CMAKE_COMMAND}")
endif()
