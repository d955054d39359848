# The page-side crash reporter: ui/src/crash built by Vite into one classic script (vite.crash.config.ts),
# then written into a generated source as the text the crash-report plug-in injects into every page. A build
# without the ui/ project embeds a reporter that does nothing.
set(_reporter_dir "${CMAKE_BINARY_DIR}/generated/crash-reporter")
set(_reporter_cpp "${CMAKE_BINARY_DIR}/generated/crash_reporter_script.cpp")
if(QUILLORBANT_FRONTEND_DIST STREQUAL "${QUILLORBANT_UI_DIR}/dist")
    file(GLOB_RECURSE _reporter_inputs CONFIGURE_DEPENDS "${QUILLORBANT_UI_DIR}/src/crash/*")
    add_custom_command(
        OUTPUT "${_reporter_dir}/reporter.js"
        COMMAND "${NPM_PROGRAM}" exec -- vite build -c vite.crash.config.ts --outDir "${_reporter_dir}" --logLevel warn
        WORKING_DIRECTORY "${QUILLORBANT_UI_DIR}"
        DEPENDS ${_reporter_inputs} "${QUILLORBANT_UI_DIR}/vite.crash.config.ts" "${QUILLORBANT_UI_DIR}/package-lock.json"
                ${_quillorbant_frontend_inputs}
        COMMENT "Building the page-side crash reporter")
else()
    file(MAKE_DIRECTORY "${_reporter_dir}")
    file(WRITE "${_reporter_dir}/reporter.js" "void __DEBUG__;\n")
endif()
add_custom_command(
    OUTPUT "${_reporter_cpp}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${_reporter_dir}/reporter.js -DOUTPUT=${_reporter_cpp}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
    DEPENDS "${_reporter_dir}/reporter.js" "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
    COMMENT "Embedding the page-side crash reporter")
add_library(quillorbant_crash_reporter_script STATIC "${_reporter_cpp}")
