kestrova_test(providers_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/models_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api_health_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transcription_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formatting_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/failed_answers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prompts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_watch_test.cpp
  LIBS kestrova_providers kestrova_recorder kestrova_fake_keychain kestrova_fake_clipboard
       kestrova_test_support)
