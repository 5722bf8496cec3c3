kestrova_library(fake_keychain
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_keychain.cpp
  DEPS kestrova_common)
