# The choice of paste routes over what a session offers: no session needed, in the main run.
if(KESTROVA_DESKTOP)
  kestrova_test(paste_route_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/paste_routes_test.cpp
    LIBS kestrova_linux_paste_route_choice kestrova_fake_keychain)
  kestrova_test(paste_chord_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/paste_chord_test.cpp
    LIBS kestrova_linux_paste_route_choice kestrova_fake_desktop)
endif()
