find_package(asio CONFIG QUIET)
kestrova_library(common
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  DEPS fmt::fmt PkgConfig::ICU Threads::Threads)
target_compile_definitions(kestrova_common PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
