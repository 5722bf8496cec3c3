kestrova_fuzz(bundle_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundle_fuzz.cpp LIBS kestrova_backup)
