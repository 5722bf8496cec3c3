if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(KESTROVA_CLIPBOARD_XCB REQUIRED IMPORTED_TARGET xcb)
  kestrova_library(linux_gtk_clipboard
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_clipboard.cpp ${CMAKE_CURRENT_LIST_DIR}/x11_clipboard_reader.cpp
    DEPS kestrova_common kestrova_linux_gtk_main_thread
    PRIVATE_DEPS PkgConfig::KESTROVA_GTK PkgConfig::KESTROVA_CLIPBOARD_XCB
      kestrova_linux_selection_text)
endif()
