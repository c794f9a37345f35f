# Our own sources build with -Wall -Wextra -Wshadow; KELTAV_WARNINGS_AS_ERRORS (CI's
# Release stage) makes those warnings errors. JUCE's headers are system headers to us and
# JUCE's module sources keep their own flags.
option(KELTAV_WARNINGS_AS_ERRORS "Treat warnings in our own sources as errors" OFF)

set(KELTAV_WARNING_FLAGS -Wall -Wextra -Wshadow)
if(KELTAV_WARNINGS_AS_ERRORS)
    list(APPEND KELTAV_WARNING_FLAGS -Werror)
endif()

get_property(_keltav_juce_modules GLOBAL PROPERTY _juce_module_names)
foreach(_module IN LISTS _keltav_juce_modules)
    if(TARGET ${_module})
        set_target_properties(${_module} PROPERTIES SYSTEM TRUE)
    endif()
endforeach()

# The flags go on the target's own files in this project's tree, not on the JUCE module
# sources its links add.
function(keltav_own_warnings target)
    get_target_property(_sources ${target} SOURCES)
    set(_own "")
    foreach(_source IN LISTS _sources)
        if(_source MATCHES "^\\$<" OR NOT _source MATCHES "\\.cpp$")
            continue()
        endif()
        get_filename_component(_abs "${_source}" ABSOLUTE)
        string(FIND "${_abs}" "${PROJECT_SOURCE_DIR}/" _at)
        if(_at EQUAL 0)
            list(APPEND _own "${_abs}")
        endif()
    endforeach()
    if(_own)
        set_source_files_properties(${_own} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS "${KELTAV_WARNING_FLAGS}")
    endif()
endfunction()
