# The main road end to end: the application's test build, the entry window fixture, the fake
# provider server and the X server's RECORD extension, with the services scripts/bench starts.
if(KESTROVA_DESKTOP AND TARGET kestrova_e2e_app AND TARGET kestrova_entry_fixture)
  pkg_check_modules(KESTROVA_ROAD_X11 REQUIRED IMPORTED_TARGET x11 xtst gtk+-3.0)
  kestrova_bench(road_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/road_bench.cpp
    LIBS kestrova_common kestrova_recorder kestrova_test_support PkgConfig::KESTROVA_ROAD_X11)
  target_compile_definitions(road_bench PRIVATE
    KESTROVA_ENTRY_FIXTURE="$<TARGET_FILE:kestrova_entry_fixture>"
    KESTROVA_E2E_APP="$<TARGET_FILE:kestrova_e2e_app>"
    KESTROVA_ARTEFACTS_DEFAULT="${PROJECT_BINARY_DIR}/artefacts")
  add_dependencies(road_bench kestrova_e2e_app kestrova_entry_fixture)
endif()
