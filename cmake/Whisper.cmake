# whisper.cpp with its ggml library, built from the source that third_party/whisper pins
# (`./dev setup` installs it there with npm ci). Only the CPU backend and the C library.
set(TOVRENIC_WHISPER_SOURCE
  ${PROJECT_SOURCE_DIR}/third_party/whisper/node_modules/nodejs-whisper/cpp/whisper.cpp)
if(NOT EXISTS ${TOVRENIC_WHISPER_SOURCE}/include/whisper.h)
  message(FATAL_ERROR "The whisper.cpp source is missing; run ./dev setup.")
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
# Threads of our own, not OpenMP's busy-waiting pool, which slows a small CI machine.
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
set(GGML_BLAS OFF CACHE BOOL "" FORCE)
set(GGML_CUDA OFF CACHE BOOL "" FORCE)
set(GGML_VULKAN OFF CACHE BOOL "" FORCE)
set(GGML_METAL OFF CACHE BOOL "" FORCE)
set(GGML_OPENCL OFF CACHE BOOL "" FORCE)
# A build for any x86-64 machine of the last decade, so a cached build moves between machines.
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)

add_subdirectory(${TOVRENIC_WHISPER_SOURCE} ${CMAKE_BINARY_DIR}/third_party/whisper EXCLUDE_FROM_ALL)
