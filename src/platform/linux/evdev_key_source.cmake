if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_EVDEV REQUIRED IMPORTED_TARGET libevdev)
  kestrova_library(linux_evdev_key_source
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/evdev_key_source.cpp
    DEPS kestrova_common
    PRIVATE_DEPS PkgConfig::KESTROVA_EVDEV)
endif()
