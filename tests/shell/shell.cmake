# The shell's portable half: the compiled-in configuration and grants, the program's command
# table, the shell's own commands and the page-call router.
kestrova_test(shell_config_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
  LIBS kestrova_shell_core)

# Tasks, the runtime and the main loop meet here: ThreadSanitizer runs these too.
kestrova_test(shell_dispatcher_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bridge_protocol_test.cpp
  LIBS kestrova_shell_core kestrova_test_bridge kestrova_test_support
  LABELS unit concurrency)

# The embedded pages: the real build's table, and the generator over a fixture folder.
kestrova_test(shell_assets_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp
  LIBS kestrova_shell_assets)
target_compile_definitions(shell_assets_tests PRIVATE
  KESTROVA_TEST_DIST_DIR="${CMAKE_BINARY_DIR}/ui-dist")

include(EmbedAssets)
kestrova_embed_assets(kestrova_fixture_assets DIST_DIR ${CMAKE_CURRENT_LIST_DIR}/fixtures/pages)
kestrova_test(shell_asset_generator_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp
  LIBS kestrova_fixture_assets)
target_compile_definitions(shell_asset_generator_tests PRIVATE
  KESTROVA_TEST_DIST_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures/pages")

# The test bridge, in process and as its executable.
kestrova_test(shell_bridge_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_test.cpp
  LIBS kestrova_test_bridge kestrova_shell_assets kestrova_test_support PkgConfig::HTTPLIB
  LABELS unit concurrency)
target_compile_definitions(shell_bridge_tests PRIVATE
  KESTROVA_TEST_BRIDGE_EXE="$<TARGET_FILE:kestrova-test-bridge>")
add_dependencies(shell_bridge_tests kestrova-test-bridge)
