# The embedded front end: ui/ built with npm (when the project exists), its dist/ compressed into a generated
# table by tools/embed. Without ui/package.json a small placeholder page from tools/embed/placeholder is embedded.
set(QUILLORBANT_UI_DIR "${PROJECT_SOURCE_DIR}/ui")
set(QUILLORBANT_FRONTEND "auto" CACHE STRING "Front end to embed: auto (ui/ when it exists), ui or placeholder")
set_property(CACHE QUILLORBANT_FRONTEND PROPERTY STRINGS auto ui placeholder)

add_executable(embed "${PROJECT_SOURCE_DIR}/tools/embed/main.cpp")
target_link_libraries(embed PRIVATE quillorbant_warnings PkgConfig::BROTLI)

# Re-checked at every build, so that ui/ appearing later switches the build over.
file(GLOB _quillorbant_ui_package CONFIGURE_DEPENDS "${QUILLORBANT_UI_DIR}/package.json")
if(QUILLORBANT_FRONTEND STREQUAL "ui" OR (QUILLORBANT_FRONTEND STREQUAL "auto" AND _quillorbant_ui_package))
    find_program(NPM_PROGRAM npm REQUIRED)
    file(GLOB_RECURSE _quillorbant_ui_inputs CONFIGURE_DEPENDS
        "${QUILLORBANT_UI_DIR}/src/*" "${QUILLORBANT_UI_DIR}/public/*")
    file(GLOB _quillorbant_ui_config CONFIGURE_DEPENDS
        "${QUILLORBANT_UI_DIR}/index.html" "${QUILLORBANT_UI_DIR}/package.json"
        "${QUILLORBANT_UI_DIR}/package-lock.json" "${QUILLORBANT_UI_DIR}/vite.config.*"
        "${QUILLORBANT_UI_DIR}/tsconfig*.json")
    set(QUILLORBANT_FRONTEND_DIST "${QUILLORBANT_UI_DIR}/dist")
    # The usage page links the feedback page the core names: a changed address builds the front end again.
    set(_quillorbant_ui_settings "${CMAKE_BINARY_DIR}/generated/ui-build-settings.txt")
    file(CONFIGURE OUTPUT "${_quillorbant_ui_settings}" CONTENT "${QUILLORBANT_FEEDBACK_ADDRESS}\n")
    set(_quillorbant_frontend_stamp "${CMAKE_BINARY_DIR}/generated/ui-build.stamp")
    add_custom_command(
        OUTPUT "${_quillorbant_frontend_stamp}"
        COMMAND "${CMAKE_COMMAND}" -DUI_DIR=${QUILLORBANT_UI_DIR} -DNPM=${NPM_PROGRAM}
                "-DFEEDBACK_ADDRESS=${QUILLORBANT_FEEDBACK_ADDRESS}" -P "${PROJECT_SOURCE_DIR}/cmake/ui_build.cmake"
        COMMAND "${CMAKE_COMMAND}" -E touch "${_quillorbant_frontend_stamp}"
        DEPENDS ${_quillorbant_ui_inputs} ${_quillorbant_ui_config} "${_quillorbant_ui_settings}"
        COMMENT "Building the front end (npm run build)"
        USES_TERMINAL)
    set(_quillorbant_frontend_inputs "${_quillorbant_frontend_stamp}")
else()
    set(QUILLORBANT_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/tools/embed/placeholder")
    file(GLOB_RECURSE _quillorbant_frontend_inputs CONFIGURE_DEPENDS "${QUILLORBANT_FRONTEND_DIST}/*")
endif()
message(STATUS "Embedded front end: ${QUILLORBANT_FRONTEND_DIST}")
# Tests compare the table with this folder.
set(QUILLORBANT_FRONTEND_DIST "${QUILLORBANT_FRONTEND_DIST}" CACHE INTERNAL "")

set(_quillorbant_assets_cpp "${CMAKE_BINARY_DIR}/generated/embedded_assets_table.cpp")
add_custom_command(
    OUTPUT "${_quillorbant_assets_cpp}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
    COMMAND embed "${QUILLORBANT_FRONTEND_DIST}" "${_quillorbant_assets_cpp}"
    DEPENDS embed ${_quillorbant_frontend_inputs}
    COMMENT "Embedding the front end")
add_library(quillorbant_assets STATIC "${_quillorbant_assets_cpp}")
target_include_directories(quillorbant_assets PUBLIC "${PROJECT_SOURCE_DIR}/src")
