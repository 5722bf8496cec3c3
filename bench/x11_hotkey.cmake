# The dictation shortcut grabbed on the X server that scripts/bench starts, pressed through XTest.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_BENCH_XTEST REQUIRED IMPORTED_TARGET xcb xcb-xtest xcb-xkb)
  kestrova_bench(x11_hotkey_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_hotkey_bench.cpp
    LIBS kestrova_dictation kestrova_linux_x11_hotkey_grab PkgConfig::KESTROVA_BENCH_XTEST)
endif()
