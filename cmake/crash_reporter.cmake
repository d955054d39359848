# The page-side crash reporter: ui/src/crash built by Vite into two classic scripts (vite.crash.config.ts), the
# watcher injected into every page ahead of its own scripts and the reporter the watcher loads, then written
# into generated sources as the texts the crash-report plug-in gives the pages. A build without the ui/
# project embeds a watcher and a reporter that do nothing.
set(_reporter_dir "${CMAKE_BINARY_DIR}/generated/crash-reporter")
set(_reporter_scripts watch reporter)
if(QUILLORBANT_FRONTEND_DIST STREQUAL "${QUILLORBANT_UI_DIR}/dist")
    file(GLOB_RECURSE _reporter_inputs CONFIGURE_DEPENDS "${QUILLORBANT_UI_DIR}/src/crash/*")
    add_custom_command(
        OUTPUT "${_reporter_dir}/watch.js" "${_reporter_dir}/reporter.js"
        COMMAND "${NPM_PROGRAM}" exec -- vite build -c vite.crash.config.ts --mode watch --outDir "${_reporter_dir}"
                --logLevel warn
        COMMAND "${NPM_PROGRAM}" exec -- vite build -c vite.crash.config.ts --outDir "${_reporter_dir}" --logLevel warn
        WORKING_DIRECTORY "${QUILLORBANT_UI_DIR}"
        DEPENDS ${_reporter_inputs} "${QUILLORBANT_UI_DIR}/vite.crash.config.ts" "${QUILLORBANT_UI_DIR}/package-lock.json"
                ${_quillorbant_frontend_inputs}
        COMMENT "Building the page-side crash reporter")
else()
    file(MAKE_DIRECTORY "${_reporter_dir}")
    file(WRITE "${_reporter_dir}/watch.js" "")
    file(WRITE "${_reporter_dir}/reporter.js" "void __DEBUG__;\n")
endif()
set(_reporter_sources)
foreach(_script IN LISTS _reporter_scripts)
    set(_cpp "${CMAKE_BINARY_DIR}/generated/crash_${_script}_script.cpp")
    add_custom_command(
        OUTPUT "${_cpp}"
        COMMAND "${CMAKE_COMMAND}" -DINPUT=${_reporter_dir}/${_script}.js -DOUTPUT=${_cpp} -DNAME=${_script}_source
                -P "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
        DEPENDS "${_reporter_dir}/${_script}.js" "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
        COMMENT "Embedding the page-side crash ${_script}")
    list(APPEND _reporter_sources "${_cpp}")
endforeach()
add_library(quillorbant_crash_reporter_script STATIC ${_reporter_sources})
