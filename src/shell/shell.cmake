add_executable(kestrova ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(kestrova PRIVATE kestrova_common)
kestrova_warnings(kestrova)
