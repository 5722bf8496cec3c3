pkg_check_modules(UPDATER_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UPDATER_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
kestrova_library(updater
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater_signature.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater_archive.cpp
  DEPS kestrova_shell_core kestrova_providers kestrova_common
  PRIVATE_DEPS PkgConfig::UPDATER_SODIUM PkgConfig::UPDATER_ARCHIVE)
