kestrova_library(fake_audio
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_audio_input.cpp
  DEPS kestrova_platform fmt::fmt Threads::Threads)
