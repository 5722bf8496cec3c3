if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
  kestrova_library(linux_atspi_accessibility
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/atspi_accessibility.cpp
    DEPS kestrova_common
    PRIVATE_DEPS PkgConfig::KESTROVA_ATSPI)
endif()
