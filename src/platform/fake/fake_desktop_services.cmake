kestrova_library(fake_desktop_services
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_desktop_services.cpp
  DEPS kestrova_common)
