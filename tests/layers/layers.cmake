# The layers' arrows, checked by the compiler: a probe that includes one header is compiled with
# the include folders of one library. A header of a layer above, or of a sibling, must not be
# found; a header of a layer below must be, which also shows that the probe itself compiles.
# Each check builds its probe inside this build tree, so the checks take turns.

# kestrova_layer_probe(LIBRARY HEADER REACHES|REFUSED)
function(kestrova_layer_probe library header outcome)
  string(MAKE_C_IDENTIFIER "${library}_${header}" id)
  set(probe layer_probe_${id})
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/layer_probe.cpp)
  target_compile_definitions(${probe} PRIVATE "LAYER_PROBE_HEADER=\"${header}\"")
  target_link_libraries(${probe} PRIVATE ${library})
  set(test layers.${library}.${outcome}.${header})
  add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target ${probe})
  set_tests_properties(${test} PROPERTIES LABELS "unit;layers" RESOURCE_LOCK build_tree)
  if(outcome STREQUAL "REFUSED")
    # Only the compiler's own complaint about this header counts, not any failure.
    string(REPLACE "." "\\." pattern "${header}: No such file or directory")
    set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}")
  endif()
endfunction()

set(kestrova_layer_probes
  # library              header                        outcome
  kestrova_common        platform/clipboard.hpp        REFUSED
  kestrova_platform      common/result.hpp             REACHES
  kestrova_platform      store/store.hpp               REFUSED
  kestrova_fake_clipboard store/store.hpp              REFUSED
  kestrova_store         platform/keychain.hpp         REACHES
  kestrova_store         text_rules/chars.hpp          REFUSED
  kestrova_store         providers/http_client.hpp     REFUSED
  kestrova_text_rules    store/settings.hpp            REACHES
  kestrova_text_rules    providers/models.hpp          REFUSED
  kestrova_providers     store/settings.hpp            REACHES
  kestrova_providers     text_rules/chars.hpp          REFUSED
  kestrova_providers     dictation/app.hpp             REFUSED
  kestrova_dictation     text_rules/chars.hpp          REACHES
  kestrova_dictation     providers/models.hpp          REACHES
  kestrova_dictation     backup/services.hpp           REFUSED
  kestrova_backup        providers/http_client.hpp     REACHES
  kestrova_backup        dictation/app.hpp             REFUSED
  kestrova_backup        shell/config.hpp              REFUSED
  kestrova_shell_core    dictation/app.hpp             REACHES
  kestrova_shell_core    backup/services.hpp           REACHES
)
while(kestrova_layer_probes)
  list(POP_FRONT kestrova_layer_probes library header outcome)
  kestrova_layer_probe(${library} ${header} ${outcome})
endwhile()
