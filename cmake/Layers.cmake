# The folders of src depend one way: standalone → editor → pages, presets → ui → processor →
# dsp. keltav_refuse_headers(target folder...) makes the target's build stop where one of its
# sources includes a header of those folders: each of their headers is shadowed, ahead of
# src on the include path, by one that is an #error.
function(keltav_refuse_headers target)
    set(_root "${CMAKE_BINARY_DIR}/refused-headers/${target}")
    file(REMOVE_RECURSE "${_root}")
    foreach(_folder IN LISTS ARGN)
        file(GLOB_RECURSE _headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}/src"
            "${PROJECT_SOURCE_DIR}/src/${_folder}/*.h")
        foreach(_header IN LISTS _headers)
            file(WRITE "${_root}/${_header}"
                "#error \"${target} includes ${_header}: it must build without src/${_folder}\"\n")
        endforeach()
    endforeach()
    target_include_directories(${target} BEFORE PRIVATE "${_root}")
endfunction()

set(KELTAV_INTERFACE_FOLDERS ui pages presets editor standalone)

function(keltav_refuse_interface_headers target)
    keltav_refuse_headers(${target} ${KELTAV_INTERFACE_FOLDERS})
endfunction()
