if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  kestrova_library(linux_gtk_clipboard
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_clipboard.cpp
    DEPS kestrova_common kestrova_linux_gtk_main_thread
    PRIVATE_DEPS PkgConfig::KESTROVA_GTK)
endif()
