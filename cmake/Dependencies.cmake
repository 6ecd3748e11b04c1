# Everything here comes from Debian 12 packages installed by scripts/install-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
# md4c through pkg-config: Debian's CMake file also names the HTML library, which is packaged apart.
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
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

# llama.cpp is not packaged by Debian 12: scripts/install-llama puts its prebuilt libraries and
# headers into a dependency folder outside the source tree. Only the local formatter's translation
# units and the tiny-model writer of the tests see these headers.
if(DEFINED ENV{PARLANTO_DEPS_DIR})
  set(parlanto_deps_default "$ENV{PARLANTO_DEPS_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(parlanto_deps_default "$ENV{XDG_CACHE_HOME}/parlanto-deps")
else()
  set(parlanto_deps_default "$ENV{HOME}/.cache/parlanto-deps")
endif()
set(PARLANTO_DEPS_DIR "${parlanto_deps_default}" CACHE PATH "Dependency folder filled by scripts/install-llama")
set(LLAMA_ROOT "${PARLANTO_DEPS_DIR}/llama.cpp-3.21.1")
find_path(LLAMA_INCLUDE_DIR llama.h PATHS ${LLAMA_ROOT}/include NO_DEFAULT_PATH REQUIRED)
find_library(LLAMA_LIBRARY llama PATHS ${LLAMA_ROOT}/lib NO_DEFAULT_PATH REQUIRED)
find_library(GGML_LIBRARY ggml PATHS ${LLAMA_ROOT}/lib NO_DEFAULT_PATH REQUIRED)
find_library(GGML_BASE_LIBRARY ggml-base PATHS ${LLAMA_ROOT}/lib NO_DEFAULT_PATH REQUIRED)
find_file(LLAMA_QWEN2_VOCAB ggml-vocab-qwen2.gguf PATHS ${LLAMA_ROOT}/models NO_DEFAULT_PATH REQUIRED)
add_library(ggml_base INTERFACE)
target_include_directories(ggml_base SYSTEM INTERFACE ${LLAMA_INCLUDE_DIR})
target_link_libraries(ggml_base INTERFACE ${GGML_BASE_LIBRARY})
add_library(llama INTERFACE)
target_link_libraries(llama INTERFACE ggml_base ${LLAMA_LIBRARY} ${GGML_LIBRARY} ${CMAKE_DL_LIBS})

# The LuxTTS pronunciation lexicon is generated from Debian's word list by
# scripts/generate-luxtts-lexicon (run by scripts/install-deps) into the same dependency folder.
find_file(LUXTTS_LEXICON luxtts_en_us_lexicon.tsv.zz PATHS ${PARLANTO_DEPS_DIR}/luxtts-lexicon NO_DEFAULT_PATH REQUIRED)
