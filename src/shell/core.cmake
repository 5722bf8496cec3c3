# The portable half of the shell: the compiled-in configuration, the grants, the program's command
# table, the shell's own commands and the page-call router. No desktop headers here.
kestrova_library(shell_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/grants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bridge_protocol.cpp
  DEPS kestrova_backup kestrova_dictation kestrova_providers kestrova_platform kestrova_store
       kestrova_common
       fmt::fmt)

# The pages, built by ui/build.mjs and embedded compressed. Not part of the core library: only the
# shell and the test bridge serve them.
include(EmbedAssets)
find_program(KESTROVA_NODE node REQUIRED)
file(GLOB kestrova_page_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/ui/*.html ${PROJECT_SOURCE_DIR}/ui/*.mjs ${PROJECT_SOURCE_DIR}/ui/*.json
  ${PROJECT_SOURCE_DIR}/ui/src/*)
kestrova_embed_assets(kestrova_shell_assets
  DIST_DIR ${CMAKE_BINARY_DIR}/ui-dist
  BUILD_COMMAND ${KESTROVA_NODE} ${PROJECT_SOURCE_DIR}/ui/build.mjs --outdir ${CMAKE_BINARY_DIR}/ui-dist
  BUILD_DEPENDS ${kestrova_page_sources})
