if(KESTROVA_DESKTOP)
  # One running instance per user, over a Unix socket in the runtime folder.
  kestrova_library(linux_single_instance
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
    DEPS kestrova_common Threads::Threads)
endif()
