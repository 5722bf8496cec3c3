if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_EVDEV REQUIRED IMPORTED_TARGET libevdev)
  kestrova_library(linux_evdev_key_source
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/evdev_key_source.cpp
    DEPS kestrova_common kestrova_platform_hotkey Threads::Threads
    PRIVATE_DEPS kestrova_linux_chord_keys PkgConfig::KESTROVA_EVDEV)
endif()
