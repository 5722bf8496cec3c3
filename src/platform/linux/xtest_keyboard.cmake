if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
  kestrova_library(linux_xtest_keyboard
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/xtest_keyboard.cpp
    DEPS kestrova_common
    PRIVATE_DEPS PkgConfig::KESTROVA_XTEST)
endif()
