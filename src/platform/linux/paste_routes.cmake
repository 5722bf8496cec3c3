# The paste routes: the choice over what the session offers (no desktop library, so its table
# test needs no session), and the layers of the chosen routes, built once at start-up.
if(KESTROVA_DESKTOP)
  kestrova_library(linux_paste_route_choice
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/paste_routes.cpp ${CMAKE_CURRENT_LIST_DIR}/paste_chord.cpp
    DEPS kestrova_common)
  kestrova_library(linux_paste_routes
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/paste_routes_setup.cpp
    DEPS kestrova_linux_paste_route_choice kestrova_linux_gtk_main_thread
    PRIVATE_DEPS kestrova_linux_gtk_clipboard kestrova_linux_xtest_keyboard
      kestrova_linux_wayland_clipboard kestrova_linux_wayland_keyboard
      kestrova_linux_wayland_evdev_keyboards kestrova_linux_portal_keyboard
      kestrova_linux_mutter_remote_desktop kestrova_linux_wayland_connection
      kestrova_linux_foreign_toplevel)
endif()
