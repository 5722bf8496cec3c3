# Needs the X server, the clipboard, XTest and the accessibility bus that scripts/bench starts,
# and the entry window fixture of the desktop tests.
if(KESTROVA_DESKTOP AND TARGET kestrova_entry_fixture)
  pkg_check_modules(KESTROVA_BENCH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  kestrova_bench(desktop_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_bench.cpp
    LIBS kestrova_dictation kestrova_linux_gtk_clipboard kestrova_linux_xtest_keyboard
         kestrova_linux_atspi_accessibility PkgConfig::KESTROVA_BENCH_GTK)
  target_compile_definitions(desktop_bench PRIVATE
    KESTROVA_ENTRY_FIXTURE="$<TARGET_FILE:kestrova_entry_fixture>")
  add_dependencies(desktop_bench kestrova_entry_fixture)
endif()
