# The test bridge: the embedded pages and the command router over HTTP on 127.0.0.1, on the fake
# platform layers. A library for the suites, an executable for the browser tests; never installed.
# Its HTTP server runs on standalone Asio (header-only, as the runtime uses it); the HTTP client
# library found here is for the bridge's benchmark and tests, not the bridge.
pkg_check_modules(BRIDGE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(kestrova_test_bridge STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bridge_fakes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp)
target_include_directories(kestrova_test_bridge PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kestrova_test_bridge
  PUBLIC kestrova_shell_core kestrova_fake_desktop kestrova_fake_audio kestrova_fake_clipboard
         kestrova_fake_keychain kestrova_fake_desktop_services
  PRIVATE kestrova_shell_assets kestrova_updater Threads::Threads)
kestrova_warnings(kestrova_test_bridge)

add_executable(kestrova-test-bridge ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(kestrova-test-bridge PRIVATE kestrova_test_bridge fmt::fmt)
kestrova_warnings(kestrova-test-bridge)
