# The chord keys' evdev table: no device or display, in the main run.
if(KESTROVA_DESKTOP)
  kestrova_test(chord_key_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/chord_keys_test.cpp
    LIBS kestrova_linux_chord_keys)
endif()
# The choice of the shortcut's route over what a session offers: no session needed.
if(KESTROVA_DESKTOP)
  kestrova_test(hotkey_route_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotkey_routes_test.cpp
    LIBS kestrova_linux_hotkey_route_choice)
endif()
# The compositor binding's route and the retry of refused routes: no session needed.
if(KESTROVA_DESKTOP)
  kestrova_test(hotkey_route_setup_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotkey_routes_setup_test.cpp
    LIBS kestrova_linux_hotkey_routes)
endif()
