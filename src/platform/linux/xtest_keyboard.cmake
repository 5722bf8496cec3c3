if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_XTEST REQUIRED IMPORTED_TARGET xcb xcb-xtest xcb-xkb xkbcommon
                    xkbcommon-x11)
  kestrova_library(linux_xtest_keyboard
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/xtest_keyboard.cpp ${CMAKE_CURRENT_LIST_DIR}/x11_focus.cpp
    DEPS kestrova_common
    PRIVATE_DEPS PkgConfig::KESTROVA_XTEST)
endif()
