if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  kestrova_library(linux_gtk_panel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_panel.cpp
    DEPS kestrova_common
    PRIVATE_DEPS PkgConfig::KESTROVA_GTK)
endif()
