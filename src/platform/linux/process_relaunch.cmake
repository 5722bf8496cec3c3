if(KESTROVA_DESKTOP)
  # Restarting the program in place.
  kestrova_library(linux_process_relaunch
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_relaunch.cpp
    DEPS kestrova_common)
endif()
