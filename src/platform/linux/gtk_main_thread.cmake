if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  kestrova_library(linux_gtk_main_thread
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_main_thread.cpp
    DEPS kestrova_common PkgConfig::KESTROVA_GLIB)
endif()
