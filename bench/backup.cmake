kestrova_bench(backup_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/backup_bench.cpp
  LIBS kestrova_backup kestrova_fake_desktop_services kestrova_fake_desktop kestrova_fake_audio
       kestrova_fake_clipboard kestrova_fake_keychain kestrova_test_support)
