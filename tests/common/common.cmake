file(GLOB common_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
kestrova_test(common_tests SOURCES ${common_tests} LIBS kestrova_core)
