# The dictation shortcut's KDE route on a headless kwin of the program's own, pressed through
# kwin's fake input. scripts/bench runs it as the Wayland session's user.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_SHORTCUT_BENCH_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  kestrova_bench(wayland_kde_shortcut_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_kde_shortcut_bench.cpp
    LIBS kestrova_linux_desktop_shortcuts kestrova_linux_wayland_connection
         kestrova_linux_wayland_protocols PkgConfig::KESTROVA_SHORTCUT_BENCH_GLIB)
  target_compile_definitions(wayland_kde_shortcut_bench PRIVATE
    KESTROVA_KDE_SESSION_SCRIPT="${PROJECT_SOURCE_DIR}/tests/platform/linux/wayland_kde_session.sh"
    KESTROVA_PACKAGED_ENTRY="${PROJECT_SOURCE_DIR}/packaging/kestrova.desktop")
endif()
