pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
kestrova_library(providers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/provider_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/models.cpp
    ${CMAKE_CURRENT_LIST_DIR}/api_health.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transcription.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prompts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formatting.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_watch.cpp
  DEPS kestrova_store kestrova_user_data kestrova_common
  PRIVATE_DEPS PkgConfig::CURL)
