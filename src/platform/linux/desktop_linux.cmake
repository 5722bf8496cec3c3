if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_DESKTOP_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  # The Downloads folder, the default handler for addresses, and the file manager.
  kestrova_library(linux_desktop
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_linux.cpp
    DEPS kestrova_common
    PRIVATE_DEPS PkgConfig::KESTROVA_DESKTOP_GIO)
endif()
