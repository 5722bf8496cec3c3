# The bare WebKitGTK window that scripts/measure-startup compares the application with.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_BARE_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  add_executable(kestrova_bare_webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.cpp)
  target_link_libraries(kestrova_bare_webview PRIVATE PkgConfig::KESTROVA_BARE_WEBKIT)
  kestrova_warnings(kestrova_bare_webview)
endif()
