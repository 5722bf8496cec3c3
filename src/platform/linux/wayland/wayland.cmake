# The Wayland routes of wlroots compositors: paste keys through the virtual keyboard protocol and
# the clipboard through the data-control protocol. Neither protocol is packaged here, so their
# descriptions live beside this file and wayland-scanner turns them into client code.
if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
  find_program(KESTROVA_WAYLAND_SCANNER wayland-scanner REQUIRED)

  set(kestrova_protocol_dir ${CMAKE_CURRENT_BINARY_DIR}/wayland_protocols)
  set(kestrova_protocol_code "")
  foreach(protocol virtual-keyboard-unstable-v1 wlr-data-control-unstable-v1)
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
  target_include_directories(kestrova_linux_wayland_protocols PUBLIC ${kestrova_protocol_dir})
  target_link_libraries(kestrova_linux_wayland_protocols PUBLIC PkgConfig::KESTROVA_WAYLAND)

  kestrova_library(linux_wayland_connection
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_connection.cpp
    DEPS kestrova_common PkgConfig::KESTROVA_WAYLAND)
  # The keyboard's header speaks xkbcommon's types, which the tests use to make layouts.
  kestrova_library(linux_wayland_keyboard
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/xkb_keymap.cpp
      ${CMAKE_CURRENT_LIST_DIR}/virtual_keyboard.cpp
    DEPS kestrova_linux_wayland_connection
    PRIVATE_DEPS kestrova_linux_wayland_protocols)
  kestrova_library(linux_wayland_clipboard
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_control_clipboard.cpp
    DEPS kestrova_linux_wayland_connection
    PRIVATE_DEPS kestrova_linux_wayland_protocols)
endif()
