# The recorder and its WAV writer against the fake audio system; the WAVs are read back with
# libsndfile, an independent reader (linked here only).
pkg_check_modules(KESTROVA_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
kestrova_test(recorder_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recorder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wav_test.cpp
  LIBS kestrova_recorder kestrova_fake_audio PkgConfig::KESTROVA_SNDFILE
  LABELS unit concurrency)

# Capture through the real sound server; skips when none can be reached.
if(KESTROVA_DESKTOP)
  kestrova_test(pulse_capture_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pulse_capture_test.cpp
    LIBS kestrova_recorder kestrova_linux_pulse_audio PkgConfig::KESTROVA_SNDFILE
    LABELS pulse)
  # Runs a sound server of its own, which it stops, kills and restarts.
  kestrova_test(pulse_server_restart_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pulse_server_restart_test.cpp
    LIBS kestrova_recorder kestrova_linux_pulse_audio PkgConfig::KESTROVA_SNDFILE
    LABELS unit)
endif()
