# The platform interfaces (the headers beside this file): what the layers above program against
# and the real and fake layers implement.
add_library(kestrova_platform INTERFACE)
kestrova_layer_root(platform kestrova_platform_root)
target_include_directories(kestrova_platform INTERFACE ${kestrova_platform_root})
target_link_libraries(kestrova_platform INTERFACE kestrova_common)
