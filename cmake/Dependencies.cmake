# Everything here comes from Debian 12 packages installed by scripts/install-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# libtorch ships no CMake package on Debian; only the compiled-model layer includes it.
find_path(TORCH_INCLUDE_DIR torch/script.h REQUIRED)
find_path(TORCH_API_INCLUDE_DIR torch/csrc/api/include/torch/torch.h
  PATHS /usr/include/torch/csrc/api/include REQUIRED)
find_library(TORCH_LIBRARY torch REQUIRED)
find_library(TORCH_CPU_LIBRARY torch_cpu REQUIRED)
find_library(C10_LIBRARY c10 REQUIRED)
add_library(torch_deps INTERFACE)
target_include_directories(torch_deps SYSTEM INTERFACE ${TORCH_INCLUDE_DIR}
  ${TORCH_INCLUDE_DIR}/torch/csrc/api/include)
target_link_libraries(torch_deps INTERFACE ${TORCH_LIBRARY} ${TORCH_CPU_LIBRARY} ${C10_LIBRARY})
