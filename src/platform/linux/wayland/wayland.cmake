# The Wayland routes of wlroots compositors: paste keys through the virtual keyboard protocol and
# the clipboard through the data-control protocol (the standard ext_ one where offered, else the
# wlroots one). None of them is packaged here, so their descriptions live beside this file and
# wayland-scanner turns them into client code.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
  find_program(KESTROVA_WAYLAND_SCANNER wayland-scanner REQUIRED)

  set(kestrova_protocol_dir ${CMAKE_CURRENT_BINARY_DIR}/wayland_protocols)
  set(kestrova_protocol_code "")
  foreach(protocol virtual-keyboard-unstable-v1 wlr-data-control-unstable-v1 ext-data-control-v1
      fake-input wlr-foreign-toplevel-management-unstable-v1)
    set(xml ${CMAKE_CURRENT_LIST_DIR}/${protocol}.xml)
    set(header ${kestrova_protocol_dir}/${protocol}-client-protocol.h)
    set(code ${kestrova_protocol_dir}/${protocol}-protocol.c)
    add_custom_command(
      OUTPUT ${header} ${code}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${kestrova_protocol_dir}
      COMMAND ${KESTROVA_WAYLAND_SCANNER} client-header ${xml} ${header}
      COMMAND ${KESTROVA_WAYLAND_SCANNER} private-code ${xml} ${code}
      DEPENDS ${xml}
      COMMENT "Generating the ${protocol} protocol code"
      VERBATIM)
    list(APPEND kestrova_protocol_code ${header} ${code})
  endforeach()
  # Generated C: built without the project's C++ warning set.
  add_library(kestrova_linux_wayland_protocols STATIC ${kestrova_protocol_code})
  target_include_directories(kestrova_linux_wayland_protocols SYSTEM PUBLIC ${kestrova_protocol_dir})
  target_link_libraries(kestrova_linux_wayland_protocols PUBLIC PkgConfig::KESTROVA_WAYLAND)

  kestrova_library(linux_wayland_connection
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/wayland_connection.cpp
      ${CMAKE_CURRENT_LIST_DIR}/seat_keyboard.cpp
    DEPS kestrova_common PkgConfig::KESTROVA_WAYLAND)
  # The keyboard's header speaks xkbcommon's types, which the tests use to make layouts.
  kestrova_library(linux_wayland_keyboard
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/xkb_keymap.cpp
      ${CMAKE_CURRENT_LIST_DIR}/virtual_keyboard.cpp
    DEPS kestrova_linux_wayland_connection
    PRIVATE_DEPS kestrova_linux_wayland_protocols)
  # The activated toplevel's app id, which tells the paste chord a terminal.
  kestrova_library(linux_foreign_toplevel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/foreign_toplevel.cpp
    DEPS kestrova_common
    PRIVATE_DEPS kestrova_linux_wayland_connection kestrova_linux_wayland_protocols)
  # Text on a selection handed over through pipes: the data-control and remote-desktop clipboards.
  pkg_check_modules(KESTROVA_SELECTION_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  kestrova_library(linux_selection_text
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/selection_text.cpp
    DEPS kestrova_common
    PRIVATE_DEPS PkgConfig::KESTROVA_SELECTION_GLIB)
  kestrova_library(linux_wayland_clipboard
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_control_clipboard.cpp
    DEPS kestrova_linux_wayland_connection
    PRIVATE_DEPS kestrova_linux_wayland_protocols kestrova_linux_selection_text)

  # The paste keys that send evdev codes: kwin's fake input (its protocol is not packaged either)
  # and the kernel's uinput device; and the desktop portal's remote desktop, which sends keysyms.
  kestrova_library(linux_wayland_evdev_keyboards
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/evdev_chord.cpp
      ${CMAKE_CURRENT_LIST_DIR}/kde_fake_input.cpp
      ${CMAKE_CURRENT_LIST_DIR}/uinput_keyboard.cpp
    DEPS kestrova_linux_wayland_keyboard
    PRIVATE_DEPS kestrova_linux_wayland_protocols)
  kestrova_library(linux_portal_keyboard
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_remote_desktop.cpp
    DEPS kestrova_common
    PRIVATE_DEPS kestrova_linux_session_bus kestrova_linux_portal_request)

  # GNOME's remote-desktop session, over GDBus: the paste keys as keysyms (xkbcommon names them)
  # and the clipboard, whose text goes through file descriptors the calls carry (gio-unix).
  pkg_check_modules(KESTROVA_SESSION_BUS REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 xkbcommon)
  kestrova_library(linux_session_bus
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_bus.cpp
    DEPS kestrova_common PkgConfig::KESTROVA_SESSION_BUS)
  # The desktop portal's requests, answered by signals (remote desktop, global shortcuts).
  kestrova_library(linux_portal_request
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_request.cpp
    DEPS kestrova_linux_session_bus)
  # The user's layouts as the compositor announces them, which tell how the chord goes.
  kestrova_library(linux_seat_keymap_watch
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/seat_keymap_watch.cpp
    DEPS kestrova_linux_wayland_keyboard)
  kestrova_library(linux_mutter_remote_desktop
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mutter_remote_desktop.cpp
    DEPS kestrova_common
    PRIVATE_DEPS kestrova_linux_session_bus kestrova_linux_selection_text
      kestrova_linux_seat_keymap_watch)
endif()
