# Per-target helpers: warnings, sanitizers, and the per-subsystem library and test conventions.

function(kestrova_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
  if(KESTROVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(KESTROVA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KESTROVA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# kestrova_layer_root(LAYER OUT_VAR)
# A folder in the build tree that holds only a link named LAYER to src/LAYER, so that a target
# given it as include folder reaches "LAYER/..." and no other layer's headers. A library exposes
# its own layer's root; the roots of the layers below come with the libraries it links, so an
# include that points up a layer is not found.
function(kestrova_layer_root layer out_var)
  set(root ${PROJECT_BINARY_DIR}/layers/${layer})
  if(NOT EXISTS ${root}/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# kestrova_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per subsystem, named kestrova_NAME; the core library links them all. Its
# layer is the folder under src/ that the calling .cmake file lies in.
function(kestrova_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(kestrova_${name} STATIC ${ARG_SOURCES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
  string(REGEX REPLACE "/.*" "" layer "${folder}")
  kestrova_layer_root(${layer} root)
  target_include_directories(kestrova_${name} PUBLIC ${root})
  target_link_libraries(kestrova_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  kestrova_warnings(kestrova_${name})
  set_property(GLOBAL APPEND PROPERTY KESTROVA_LIBRARIES kestrova_${name})
endfunction()

# kestrova_test(NAME SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable, registered with CTest test by test.
# The test programs labelled "concurrency", which the ThreadSanitizer build needs and no others.
if(NOT TARGET kestrova_concurrency_suites)
  add_custom_target(kestrova_concurrency_suites)
endif()

function(kestrova_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kestrova_warnings(${name})
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  if("concurrency" IN_LIST labels)
    add_dependencies(kestrova_concurrency_suites ${name})
  endif()
  # The discovery script of CMake 3.25 splits property values at ";" even when escaped, which
  # turns a second label into a stray property name; so the labels are set by a file that CTest
  # reads after the discovered test list.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  # Tests on the one sound server share its null sink: they must not overlap.
  set(locks "")
  if("pulse" IN_LIST labels)
    list(APPEND locks sound_server)
  endif()
  # Tests on the one X server share its keyboard focus, pointer, layout and clipboard.
  if("desktop" IN_LIST labels)
    list(APPEND locks x_display)
  endif()
  set(extra "")
  if(locks)
    set(extra " RESOURCE_LOCK \"${locks}\"")
  endif()
  file(WRITE "${label_file}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"${extra})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
endfunction()
