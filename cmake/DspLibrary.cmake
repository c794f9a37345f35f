# keltav_dsp: the signal processing of src/dsp, built and tested without any GUI module.
#
#   keltav_dsp_<room>_objects  each room of src/dsp (core, cabinet, amp, rack, tuner)
#                       compiled once against the headers of the JUCE modules it uses;
#                       the plug-in's shared code takes these objects.
#   keltav_juce_dsp     those JUCE modules compiled for programs without the plug-in.
#   keltav_dsp          both together: what the DSP tests and the tools that need no
#                       plug-in link.

set(KELTAV_DSP_JUCE_MODULES juce_core juce_audio_basics juce_audio_formats juce_dsp)

# Only the headers and switches of the modules; their code comes from whoever links JUCE.
add_library(keltav_juce_dsp_headers INTERFACE)
set_target_properties(keltav_juce_dsp_headers PROPERTIES SYSTEM TRUE)
foreach(_module IN LISTS KELTAV_DSP_JUCE_MODULES)
    target_include_directories(keltav_juce_dsp_headers INTERFACE
        $<TARGET_PROPERTY:juce::${_module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(keltav_juce_dsp_headers INTERFACE
        $<TARGET_PROPERTY:juce::${_module},INTERFACE_COMPILE_DEFINITIONS>)
    target_compile_options(keltav_juce_dsp_headers INTERFACE
        $<TARGET_PROPERTY:juce::${_module},INTERFACE_COMPILE_OPTIONS>)
endforeach()

# src/dsp's rooms, each compiled on its own so that its includes point one way: a room
# that reaches a room it may not use stops its build (docs/architecture.md, "The engine's
# rooms").
set(KELTAV_DSP_ROOMS core cabinet amp rack tuner)
set(_keltav_dsp_refuses_core    dsp/cabinet dsp/amp dsp/rack dsp/tuner)
set(_keltav_dsp_refuses_cabinet dsp/amp dsp/rack dsp/tuner)
set(_keltav_dsp_refuses_amp     dsp/rack dsp/tuner)
set(_keltav_dsp_refuses_rack    dsp/cabinet dsp/amp dsp/tuner)
set(_keltav_dsp_refuses_tuner   dsp/cabinet dsp/amp dsp/rack)
set(KELTAV_DSP_OBJECTS "")
foreach(_room IN LISTS KELTAV_DSP_ROOMS)
    file(GLOB _room_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/dsp/${_room}/*.cpp")
    add_library(keltav_dsp_${_room}_objects OBJECT ${_room_sources})
    target_link_libraries(keltav_dsp_${_room}_objects PUBLIC keltav_config keltav_juce_dsp_headers)
    keltav_refuse_headers(keltav_dsp_${_room}_objects processor ${KELTAV_INTERFACE_FOLDERS}
        ${_keltav_dsp_refuses_${_room}})
    keltav_own_warnings(keltav_dsp_${_room}_objects)
    list(APPEND KELTAV_DSP_OBJECTS $<TARGET_OBJECTS:keltav_dsp_${_room}_objects>)
endforeach()
# The half-band filters' recursions (the allpass sections, the oversampler's passes, the twins),
# the raised-rate shapers' polynomials, the LFO sines' kernels and the SNAP gain's power fuse
# their multiply-adds where the processor can (WideLanes.h, KELTAV_WIDE_FUSED_LANES): one
# instruction and one rounding for two, on the code that runs at up to eight times the rate or
# a few times every sample.
# Sanitizer builds keep them apart: their checks can split a product from its sum, so the
# compiler would fuse one loop's and not another's, and the widths would part.
if(NOT KELTAV_SANITIZE)
    set_source_files_properties("${PROJECT_SOURCE_DIR}/src/dsp/amp/AllpassSections.cpp"
        "${PROJECT_SOURCE_DIR}/src/dsp/amp/HalfBandOversampler.cpp"
        "${PROJECT_SOURCE_DIR}/src/dsp/amp/HalfBandTwins.cpp"
        "${PROJECT_SOURCE_DIR}/src/dsp/core/FastShapers.cpp"
        "${PROJECT_SOURCE_DIR}/src/dsp/core/VectorSine.cpp"
        "${PROJECT_SOURCE_DIR}/src/dsp/amp/SnapGains.cpp"
        PROPERTIES COMPILE_OPTIONS "-ffp-contract=fast")
endif()
file(GLOB _keltav_dsp_loose CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/dsp/*.h" "${PROJECT_SOURCE_DIR}/src/dsp/*.cpp")
if(_keltav_dsp_loose)
    message(FATAL_ERROR "src/dsp holds files outside its rooms: ${_keltav_dsp_loose}")
endif()

# JUCE's module targets hand their sources to every target that links them, so the
# plug-in's shared code would compile these modules a second time. Their sources move into
# keltav_juce_dsp alone; the module targets keep their headers, switches and system
# libraries, and the plug-in links keltav_juce_dsp for the code. The modules of this set
# read none of the plug-in's switches (JucePlugin_*, JUCE_MODULE_AVAILABLE_* of GUI
# modules), so one build of them serves the plug-in and the headless programs alike.
set(_keltav_juce_dsp_sources "")
foreach(_module IN LISTS KELTAV_DSP_JUCE_MODULES)
    get_target_property(_module_sources juce::${_module} INTERFACE_SOURCES)
    if(_module_sources)
        list(APPEND _keltav_juce_dsp_sources ${_module_sources})
    endif()
    set_property(TARGET ${_module} PROPERTY INTERFACE_SOURCES "")
endforeach()
add_library(keltav_juce_dsp STATIC ${_keltav_juce_dsp_sources})
target_link_libraries(keltav_juce_dsp PUBLIC keltav_config keltav_juce_dsp_headers juce::juce_dsp)

# The plug-in's code and the JUCE it carries stay private to the VST3 module: a host that
# loads several plug-ins must not bind one plug-in's symbols to another's.
set(_keltav_dsp_targets keltav_juce_dsp)
foreach(_room IN LISTS KELTAV_DSP_ROOMS)
    list(APPEND _keltav_dsp_targets keltav_dsp_${_room}_objects)
endforeach()
foreach(_target IN LISTS _keltav_dsp_targets)
    set_target_properties(${_target} PROPERTIES
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)
endforeach()

add_library(keltav_dsp STATIC ${KELTAV_DSP_OBJECTS})
target_link_libraries(keltav_dsp PUBLIC keltav_config keltav_juce_dsp_headers keltav_juce_dsp)

# Fails the configuration when a target that must stay headless (the DSP tests) reaches a
# GUI module or the plug-in through any of its link dependencies.
set(KELTAV_GUI_TARGETS juce_events juce_graphics juce_gui_basics juce_gui_extra juce_opengl
    juce_audio_devices juce_audio_processors juce_audio_utils juce_audio_plugin_client
    kelTAV keltav_shared)

function(_keltav_link_closure target out_var)
    set(_seen "")
    set(_todo "${target}")
    while(_todo)
        list(POP_FRONT _todo _item)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _item "${_item}")
        string(REGEX REPLACE "^juce::" "" _item "${_item}")
        if(NOT TARGET "${_item}" OR "${_item}" IN_LIST _seen)
            continue()
        endif()
        list(APPEND _seen "${_item}")
        get_target_property(_type "${_item}" TYPE)
        set(_deps "")
        if(NOT _type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(_direct "${_item}" LINK_LIBRARIES)
            if(_direct)
                list(APPEND _deps ${_direct})
            endif()
        endif()
        get_target_property(_interface "${_item}" INTERFACE_LINK_LIBRARIES)
        if(_interface)
            list(APPEND _deps ${_interface})
        endif()
        list(APPEND _todo ${_deps})
    endwhile()
    set(${out_var} "${_seen}" PARENT_SCOPE)
endfunction()

function(keltav_check_headless target)
    _keltav_link_closure("${target}" _closure)
    foreach(_gui IN LISTS KELTAV_GUI_TARGETS)
        if(_gui IN_LIST _closure)
            message(FATAL_ERROR "${target} must build without the GUI, but links ${_gui} "
                "(through: ${_closure})")
        endif()
    endforeach()
endfunction()
