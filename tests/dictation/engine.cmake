# The dictation engine over the in-memory platform fakes and the local fake provider server.
set(kestrova_engine_test_libs
  kestrova_dictation kestrova_fake_desktop kestrova_fake_audio kestrova_fake_clipboard
  kestrova_fake_keychain kestrova_test_support)

kestrova_test(dictation_engine_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paste_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fn_edge_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hotkey_edges_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/template_insertion_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/warm_up_test.cpp
  LIBS ${kestrova_engine_test_libs})

# Runs under ThreadSanitizer too: the tsan preset's ctest -L concurrency picks these.
kestrova_test(dictation_concurrency_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_lock_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/concurrency_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fn_coordinator_test.cpp
  LIBS ${kestrova_engine_test_libs}
  LABELS unit concurrency)
