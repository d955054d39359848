# whisper.cpp with ggml: a system copy when one is installed, otherwise the pinned source that
# scripts/fetch-whisper unpacks into third_party/whisper.cpp, built as static libraries.

find_package(whisper CONFIG QUIET)
if(whisper_FOUND)
    message(STATUS "whisper.cpp: using the installed copy")
    if(NOT TARGET whisper AND TARGET whisper::whisper)
        add_library(whisper ALIAS whisper::whisper)
    endif()
    return()
endif()

set(QUILLORBANT_WHISPER_DIR "${PROJECT_SOURCE_DIR}/third_party/whisper.cpp")
if(NOT EXISTS "${QUILLORBANT_WHISPER_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "whisper.cpp source missing: run scripts/fetch-whisper first")
endif()

# whisper.cpp declares an old minimum CMake version, under which plain set() does not override option().
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE ${QUILLORBANT_GGML_NATIVE} CACHE BOOL "" FORCE)
# ThreadSanitizer cannot see OpenMP's barriers; its build uses ggml's own thread pool instead.
option(QUILLORBANT_GGML_OPENMP "Build ggml with OpenMP" ON)
set(GGML_OPENMP ${QUILLORBANT_GGML_OPENMP} CACHE BOOL "" FORCE)
set(GGML_BLAS OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)

add_subdirectory("${QUILLORBANT_WHISPER_DIR}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)

# Warnings of the library's own sources (hundreds, from GCC's vector intrinsics inlined into ggml) are not ours to
# fix and would bury ours: its targets build without them. SYSTEM above keeps its headers quiet in our code.
function(quillorbant_quiet_targets directory)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
            target_compile_options(${target} PRIVATE -w)
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        quillorbant_quiet_targets("${subdirectory}")
    endforeach()
endfunction()
quillorbant_quiet_targets("${QUILLORBANT_WHISPER_DIR}")

# The reference command-line tool from the same tree; benchmarks compare against it. Not built by default.
add_library(whisper_examples_common STATIC EXCLUDE_FROM_ALL
    "${QUILLORBANT_WHISPER_DIR}/examples/common.cpp"
    "${QUILLORBANT_WHISPER_DIR}/examples/common-ggml.cpp"
    "${QUILLORBANT_WHISPER_DIR}/examples/common-whisper.cpp"
    "${QUILLORBANT_WHISPER_DIR}/examples/grammar-parser.cpp")
target_include_directories(whisper_examples_common SYSTEM PUBLIC "${QUILLORBANT_WHISPER_DIR}/examples")
target_link_libraries(whisper_examples_common PUBLIC whisper)
set_target_properties(whisper_examples_common PROPERTIES CXX_STANDARD 17)
target_compile_options(whisper_examples_common PRIVATE -w)

add_executable(whisper-cli EXCLUDE_FROM_ALL "${QUILLORBANT_WHISPER_DIR}/examples/cli/cli.cpp")
target_link_libraries(whisper-cli PRIVATE whisper_examples_common whisper Threads::Threads)
set_target_properties(whisper-cli PROPERTIES CXX_STANDARD 17 RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
target_compile_options(whisper-cli PRIVATE -w)
