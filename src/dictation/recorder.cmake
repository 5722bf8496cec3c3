kestrova_library(recorder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wav.cpp
  DEPS kestrova_platform fmt::fmt Threads::Threads)
# The conversion's arithmetic is fixed to the single- and double-precision operations in the
# source: no fused multiply-adds, which would round differently. (The level's sum of squares is
# kept in eight partial sums, see measure() in recorder.cpp, so it can differ from one running
# float sum in the last bit.) Floating-point exception flags are never
# read, so the compiler may vectorise without caring for them; no result changes.
target_compile_options(kestrova_recorder PRIVATE -ffp-contract=off -fno-trapping-math)
