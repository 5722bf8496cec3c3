find_package(OpenSSL REQUIRED)
kestrova_library(store
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mirror.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api_keys.cpp
  DEPS kestrova_platform kestrova_platform_hotkey kestrova_common
  PRIVATE_DEPS OpenSSL::Crypto)
