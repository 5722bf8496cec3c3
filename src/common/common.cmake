find_package(asio CONFIG QUIET)
# secret.hpp wipes with libcrypto inline, so every user of the type links it.
find_package(OpenSSL REQUIRED)
kestrova_library(common
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  DEPS fmt::fmt PkgConfig::ICU Threads::Threads OpenSSL::Crypto)
target_compile_definitions(kestrova_common PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
