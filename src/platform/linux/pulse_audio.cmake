if(KESTROVA_DESKTOP)
  pkg_check_modules(KESTROVA_PULSE REQUIRED IMPORTED_TARGET libpulse)
  kestrova_library(linux_pulse_audio
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pulse_audio_input.cpp
    DEPS kestrova_platform fmt::fmt Threads::Threads
    PRIVATE_DEPS PkgConfig::KESTROVA_PULSE)
endif()
