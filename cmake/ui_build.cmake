# Installs the front end's npm packages when they are missing, then runs its build (writes ui/dist).
if(NOT EXISTS "${UI_DIR}/node_modules")
    if(EXISTS "${UI_DIR}/package-lock.json")
        set(_install ci)
    else()
        set(_install install)
    endif()
    execute_process(COMMAND "${NPM}" ${_install} --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "npm ${_install} failed in ${UI_DIR}")
    endif()
endif()
# vite.config.ts builds the address into the bundle.
set(ENV{QUILLORBANT_FEEDBACK_ADDRESS} "${FEEDBACK_ADDRESS}")
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
endif()
