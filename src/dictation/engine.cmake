kestrova_library(dictation
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fn_coordinator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fn_edge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hotkey_edges.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paste.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_lock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_stages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/template_insertion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/warm_up.cpp
  DEPS kestrova_recorder kestrova_platform kestrova_platform_hotkey kestrova_store
       kestrova_user_data kestrova_text_rules kestrova_providers kestrova_common Threads::Threads)
