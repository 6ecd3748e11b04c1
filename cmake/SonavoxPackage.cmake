# Installation of the speech library as a CMake package, used with find_package(Sonavox):
#   lib/libSonavox.so                 the library with its platform layers
#   lib/sonavox/libSonavoxTorch.so    the TorchScript runtime module it loads on first use
#   lib/sonavox/resources/            its data files (the generated LuxTTS lexicon among them)
#   include/sonavox/                  the public headers: Sonavox/Sonavox.hpp and all it includes
#   lib/cmake/Sonavox/                the package files
include(CMakePackageConfigHelpers)

# The headers `header` includes, directly or through others, itself among them; paths relative to
# the source tree.
function(sonavox_included_headers header out)
  set(pending ${header})
  set(found)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST found)
      continue()
    endif()
    list(APPEND found ${current})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${current} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND pending ${included})
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(SONAVOX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sonavox)
target_compile_features(Sonavox PUBLIC cxx_std_20)

install(TARGETS Sonavox EXPORT SonavoxTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS platform_CoreML_Torch LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/sonavox)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/Sonavox/ DESTINATION ${CMAKE_INSTALL_LIBDIR}/sonavox/resources)
install(FILES ${LUXTTS_LEXICON} DESTINATION ${CMAKE_INSTALL_LIBDIR}/sonavox/resources)

sonavox_included_headers(Sonavox/Sonavox.hpp public_headers)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${public_headers})
foreach(header IN LISTS public_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sonavox/${folder})
endforeach()

install(EXPORT SonavoxTargets NAMESPACE Sonavox:: DESTINATION ${SONAVOX_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SonavoxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/SonavoxConfig.cmake INSTALL_DESTINATION ${SONAVOX_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SonavoxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SonavoxConfig.cmake ${PROJECT_BINARY_DIR}/SonavoxConfigVersion.cmake
  DESTINATION ${SONAVOX_PACKAGE_DIR})
