if(KESTROVA_DESKTOP)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  kestrova_library(linux_secret_keychain
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_keychain.cpp
    DEPS kestrova_common
    PRIVATE_DEPS PkgConfig::LIBSECRET)
endif()
