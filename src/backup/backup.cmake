kestrova_library(backup
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings_bundle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/template_library.cpp
    ${CMAKE_CURRENT_LIST_DIR}/diagnostic_report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report_masking.cpp
  DEPS kestrova_platform kestrova_providers kestrova_user_data kestrova_store kestrova_common
  PRIVATE_DEPS PkgConfig::CURL)
