# A platform layer is one folder of platform/ built as its own static library
# platform_<Name>; its headers are included as "platform/<Name>/X.hpp". The library and the
# platform tests link every layer.
function(platform_layer name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(platform_${name} STATIC ${sources})
  target_include_directories(platform_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(platform_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY PLATFORM_LAYERS platform_${name})
endfunction()
