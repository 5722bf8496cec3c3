# The paste on a Wayland compositor: mutter's remote-desktop session, and the virtual keyboard with
# the data-control clipboard of wlroots compositors, into the native Wayland entry fixture of the
# Wayland tests. scripts/bench runs it on the headless sway and mutter it starts.
if(KESTROVA_DESKTOP AND TARGET kestrova_wayland_entry_fixture)
  pkg_check_modules(KESTROVA_WAYLAND_BENCH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  kestrova_bench(wayland_paste_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_paste_bench.cpp
    LIBS kestrova_dictation kestrova_linux_mutter_remote_desktop kestrova_linux_wayland_clipboard
         kestrova_wayland_protocol_keyboard PkgConfig::KESTROVA_WAYLAND_BENCH_GTK)
  target_compile_definitions(wayland_paste_bench PRIVATE
    KESTROVA_ENTRY_FIXTURE="$<TARGET_FILE:kestrova_wayland_entry_fixture>")
  add_dependencies(wayland_paste_bench kestrova_wayland_entry_fixture)
endif()
