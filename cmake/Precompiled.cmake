# A precompiled header of the JUCE modules that the plug-in's own sources include: without
# it every one of them parses some 800 JUCE headers (several seconds each, in each of CI's
# three build folders).
#
#   keltav_precompile_juce(target)
#
# Each target builds its own: one target's header carries its switches (the plug-in's hidden
# visibility, say), which another's sources must not take.
#
# JUCE's module sources refuse to follow other JUCE headers, and a file of ours that sets a
# JUCE switch before including JUCE must parse JUCE itself: both compile without it.
function(keltav_precompile_juce target)
    target_precompile_headers(${target} PRIVATE
        <juce_audio_processors/juce_audio_processors.h> <juce_gui_basics/juce_gui_basics.h>
        <juce_dsp/juce_dsp.h>)

    get_property(_modules GLOBAL PROPERTY _juce_module_names)
    set(_skip "")
    foreach(_module IN LISTS _modules ITEMS juce_audio_plugin_client_utils)
        if(TARGET ${_module})
            get_target_property(_module_sources ${_module} INTERFACE_SOURCES)
            if(_module_sources)
                list(APPEND _skip ${_module_sources})
            endif()
        endif()
    endforeach()
    get_target_property(_sources ${target} SOURCES)
    foreach(_source IN LISTS _sources)
        if(_source MATCHES "^\\$<" OR NOT _source MATCHES "\\.cpp$")
            continue()
        endif()
        get_filename_component(_abs "${_source}" ABSOLUTE)
        file(STRINGS "${_abs}" _switches REGEX "^[ \t]*#[ \t]*define[ \t]+JUCE_")
        if(_switches)
            list(APPEND _skip "${_abs}")
        endif()
    endforeach()
    if(_skip)
        set_source_files_properties(${_skip} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()
