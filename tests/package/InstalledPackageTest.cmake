# Installs the built library into a prefix of its own, builds the examples against that
# installation as another project would, and runs them from it.
# Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, CXX_COMPILER, LAUNCHER, BUILD_TYPE, SANITIZE.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(examples ${WORK_DIR}/examples)

function(run expected)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result STREQUAL expected)
    message(FATAL_ERROR "${ARGN}\nexited with ${result}, not ${expected}:\n${output}\n${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

run(0 ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed lib/libSonavox.so lib/sonavox/libSonavoxTorch.so include/sonavox/Sonavox/Sonavox.hpp
                  include/sonavox/Sonavox/Diarizer/Offline/Clustering/PLDATransform.hpp
                  lib/cmake/Sonavox/SonavoxConfig.cmake)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "${installed} is not installed")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
run(0 ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${examples} -G Ninja -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(0 ${CMAKE_COMMAND} --build ${examples})

# The installed library finds its runtime module and data beside itself, not through the environment.
set(run_installed ${CMAKE_COMMAND} -E env --unset=SONAVOX_TORCH_MODULE --unset=SONAVOX_RESOURCES)
run(2 ${run_installed} ${examples}/transcribe-file)
run(2 ${run_installed} ${examples}/stream-file)
run(2 ${run_installed} ${examples}/diarize-file)
run(2 ${run_installed} ${examples}/diarize-offline)
run(2 ${run_installed} ${examples}/stream-diarize)
run(2 ${run_installed} ${examples}/nemotron3-diarize)
run(2 ${run_installed} ${examples}/offline-diarize)
# Scoring needs no model: a hypothesis that gives two reference speakers' 8 s to one speaker.
file(WRITE ${WORK_DIR}/reference.txt "# speaker start end\nA 0 4\nB 4 8\n")
file(WRITE ${WORK_DIR}/hypothesis.txt "x 0 8\n")
run(0 ${run_installed} ${examples}/score-diarization ${WORK_DIR}/reference.txt ${WORK_DIR}/hypothesis.txt 0)
if(NOT output MATCHES "DER 50.00 %" OR NOT output MATCHES "x -> A")
  message(FATAL_ERROR "unexpected diarization score:\n${output}")
endif()
# A compiled model whose program is no TorchScript: the runtime module loads and rejects it.
file(WRITE ${WORK_DIR}/Broken.mlmodelc/coremldata.bin "{\"inputs\": [], \"outputs\": []}")
file(WRITE ${WORK_DIR}/Broken.mlmodelc/model.pt "no program")
run(1 ${run_installed} ${examples}/vad-file ${WORK_DIR}/Broken.mlmodelc ${WORK_DIR}/no-audio.wav)
if(NOT errors MATCHES "corrupt model program")
  message(FATAL_ERROR "the installed runtime module did not judge the model:\n${errors}")
endif()

# With the real Silero detector, when the shared test data is there.
if(DEFINED ENV{PARLANTO_TEST_DATA} AND NOT "$ENV{PARLANTO_TEST_DATA}" STREQUAL "")
  set(data $ENV{PARLANTO_TEST_DATA})
else()
  get_filename_component(data ${SOURCE_DIR}/../shared/data ABSOLUTE)
endif()
if(EXISTS ${data}/silero_vad.jit AND EXISTS ${data}/speech-en-60s.wav)
  run(0 ${run_installed} ${examples}/vad-file ${data}/silero_vad.jit ${data}/speech-en-60s.wav)
  string(REGEX MATCHALL "[^\n]+" segments "${output}")
  list(LENGTH segments count)
  list(GET segments 0 first)
  if(NOT count EQUAL 6 OR NOT first MATCHES "^ *0\\.000 +7\\.012$")
    message(FATAL_ERROR "unexpected speech segments:\n${output}")
  endif()
else()
  message(STATUS "no shared test data: the voice activity example was built, not run")
endif()
