# The application: the shell over GTK and WebKitGTK with the real desktop layers, the process entry
# and what `cmake --install` puts into a prefix (the tree the updater swaps).
if(KESTROVA_DESKTOP)
  kestrova_library(linux_shell
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/app_run.cpp
      ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tray_glyph.cpp
      ${CMAKE_CURRENT_LIST_DIR}/webview_host.cpp
    DEPS kestrova_shell_core kestrova_updater kestrova_linux_webview kestrova_linux_tray_icon
         kestrova_linux_gtk_main_thread kestrova_linux_gtk_clipboard kestrova_linux_xtest_keyboard
         kestrova_linux_atspi_accessibility kestrova_linux_gtk_panel kestrova_linux_evdev_key_source
         kestrova_linux_secret_keychain kestrova_linux_pulse_audio kestrova_linux_desktop
         kestrova_linux_launch_at_login kestrova_linux_single_instance
         kestrova_linux_process_relaunch kestrova_linux_paste_routes kestrova_linux_hotkey_routes
         kestrova_shell_assets)

  add_executable(kestrova ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(kestrova PRIVATE kestrova_linux_shell)
  kestrova_warnings(kestrova)

  install(TARGETS kestrova RUNTIME DESTINATION bin)
  # The installed entry names the installed program by its full path: kwin offers its fake input
  # (the paste keys on KDE) only to a program whose entry's Exec is the path of its executable.
  # Written straight into the prefix: concurrent installs of one build share no file.
  install(CODE "set(kestrova_entry_source \"${PROJECT_SOURCE_DIR}/packaging/kestrova.desktop\")")
  install(CODE [[
    cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE kestrova_entry_prefix)
    cmake_path(APPEND kestrova_entry_prefix bin kestrova OUTPUT_VARIABLE kestrova_program)
    if(kestrova_program MATCHES "[^A-Za-z0-9/._+-]")
      # Quoted as the desktop entry format wants an argument, then each backslash written twice
      # (the value is a string).
      foreach(kestrova_reserved IN ITEMS "\\" "\"" "`" "$")
        string(REPLACE "${kestrova_reserved}" "\\${kestrova_reserved}" kestrova_program
               "${kestrova_program}")
      endforeach()
      string(REPLACE "\\" "\\\\" kestrova_program "${kestrova_program}")
      string(REPLACE "%" "%%" kestrova_program "${kestrova_program}")
      set(kestrova_program "\"${kestrova_program}\"")
    endif()
    file(READ "${kestrova_entry_source}" kestrova_entry)
    string(REPLACE "\nExec=kestrova\n" "\nExec=${kestrova_program}\n" kestrova_entry
           "${kestrova_entry}")
    cmake_path(APPEND kestrova_entry_prefix share applications kestrova.desktop
               OUTPUT_VARIABLE kestrova_entry_file)
    message(STATUS "Installing: $ENV{DESTDIR}${kestrova_entry_file}")
    file(WRITE "$ENV{DESTDIR}${kestrova_entry_file}" "${kestrova_entry}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${kestrova_entry_file}")
  ]])
  foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
    list(GET icon 0 file)
    list(GET icon 1 size)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
            DESTINATION share/icons/hicolor/${size}/apps RENAME kestrova.png)
  endforeach()
  # Stays the last install rule: the tree names every file installed into it (this list included),
  # so that the updater replaces only a folder that holds nothing else. The list's path is also
  # known to the updater and to scripts/make-update-package.
  install(CODE [[
    set(kestrova_list "share/kestrova/installed-files")
    set(kestrova_installed "${kestrova_list}")
    # As file(INSTALL) does, a relative prefix is taken from the current folder.
    cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE kestrova_prefix)
    foreach(kestrova_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      cmake_path(IS_PREFIX kestrova_prefix "${kestrova_file}" NORMALIZE kestrova_inside)
      if(kestrova_inside)
        cmake_path(RELATIVE_PATH kestrova_file BASE_DIRECTORY "${kestrova_prefix}")
        list(APPEND kestrova_installed "${kestrova_file}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES kestrova_installed)
    list(SORT kestrova_installed)
    list(JOIN kestrova_installed "\n" kestrova_lines)
    cmake_path(APPEND kestrova_prefix "${kestrova_list}" OUTPUT_VARIABLE kestrova_list_file)
    message(STATUS "Installing: $ENV{DESTDIR}${kestrova_list_file}")
    file(WRITE "$ENV{DESTDIR}${kestrova_list_file}" "${kestrova_lines}\n")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${kestrova_list_file}")
  ]])
endif()
