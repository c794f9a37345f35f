# The embedded resource table. The order below is the table order the program
# relies on (cabinets, presets, images, fonts, images); do not sort it.

set(KELTAV_CAB_FILES
    "AMBER I.wav" "AMBER II.wav" "AMBER III.wav" "BRONZE I.wav" "BRONZE II.wav"
    "CHROME I.wav" "CINDER I.wav" "CINDER II.wav" "GOLD I.wav" "GOLD II.wav"
    "IVORY I.wav" "IVORY II.wav" "ONYX II.wav" "ONYX III.wav" "PEARL I.wav"
    "PEARL II.wav" "PEARL III.wav" "SABLE I.wav" "SABLE II.wav" "SABLE III.wav"
    "SILVER II.wav" "SMOKE I.wav" "SMOKE II.wav" "VELVET I.wav" "VELVET II.wav"
    "VELVET III.wav")

set(KELTAV_PRESET_FILES
    "Factory/80s Banger.kel" "Factory/Big Delay Boy.kel" "Factory/Boosted ZodIvaDi 800.kel"
    "Factory/Bout To Explode.kel" "Factory/Clean Thick Chorus.kel" "Factory/Default.kel"
    "Factory/Expensive Ambiance.kel" "Factory/Fingerpicking.kel" "Factory/Good Ol RockNRoll.kel"
    "Factory/If These Cleans Could Talk.kel" "Factory/In Yo Face Solo.kel" "Factory/Pop Punk 00s.kel"
    "Factory/Push Dem Mids.kel" "Factory/Reverb N Delay.kel" "Factory/Rock Beast.kel"
    "Factory/Rockstar.kel" "Factory/Roomy Brit.kel" "Factory/Spanky Funky.kel"
    "Factory/The Warmest Clean.kel" "Factory/Thick Rhythm.kel" "Factory/Through A Telephone.kel"
    "Factory/Tight Metal.kel" "Factory/Who Said Rock Solo.kel" "Factory/Whole Lotta Beans.kel"
    "Orlan Vesk/OV Bethel Riff.kel" "Orlan Vesk/OV Bethel.kel" "Orlan Vesk/OV Cristaline Clean.kel"
    "Orlan Vesk/OV Crunch.kel" "Orlan Vesk/OV Hands.kel" "Orlan Vesk/OV HiGain Amb Vib.kel"
    "Orlan Vesk/OV HiGain.kel" "Orlan Vesk/OV Open chords.kel" "Orlan Vesk/OV Solo 1.kel"
    "Orlan Vesk/OV Solo 2.kel" "Orlan Vesk/OV Solo 80s.kel")

set(KELTAV_IMAGE_FILES_A
    "KELTAV_ICON.png" "MIR_ICON_AMP_OFF.png" "MIR_ICON_AMP_ON.png" "MIR_ICON_CAB_OFF.png"
    "MIR_ICON_CAB_ON.png" "MIR_ICON_PED_OFF.png" "MIR_ICON_PED_ON.png" "MIR_ICON_SFX_OFF.png"
    "MIR_ICON_SFX_ON.png" "TUNER_ICON.png" "TAV_CH1_Icon.png" "TAV_CH2_Icon.png")

set(KELTAV_FONT_FILES "JostBlack.ttf" "MontserratBold.ttf" "MontserratLight.ttf" "MontserratMedium.ttf")

set(KELTAV_IMAGE_FILES_B
    "CAB_BG.png" "CAB_EQLED_ON.png" "CAB_TOLVELED_ON.png" "TAV_CAB_GRID.png"
    "TAV_CAB_SLIDER_BLACK.png" "TAV_CAB_SLIDER_GREEN.png" "TAV_CAB_SLIDER_RED.png"
    "TAV_AMP_MARS_BG.png" "TAV_AMP_MARS_KNOB.png" "TAV_AMP_MARS_LED.png" "TAV_AMP_MARS_SWITCH.png"
    "TAV_AMP_SUPR_BG.png" "TAV_AMP_SUPR_KNOB.png" "TAV_AMP_SUPR_SWITCH.png" "TAV_ELE_KNOB.png"
    "TAV_ELE_LED.png" "TAV_ELE_TOGGLE.png" "TAV_VADER_KNOB.png" "TAV_VADER_LED.png"
    "TAV_VADER_SWITCH.png" "TAV_VADER_TOGGLE.png" "TAV_PEDALS_BG.png" "TAV_SNAP_KNOB.png"
    "TAV_SNAP_LED.png" "TAV_SNAP_TOGGLE.png" "MIR_RACK_BG.png" "MIR_RACK_DLY_KNOB.png"
    "LED_RACK_CHO_SWITCH_ON.png" "TAV_DLY_CHO.png" "TAV_DLY_MS.png" "TAV_DLY_SYNC.png"
    "TAV_RACK_BG.png" "TAV_RACK_CHO_KNOB.png" "TAV_RACK_CHO_LED_OFF.png" "TAV_RACK_CHO_LED_ON.png"
    "TAV_RACK_DLY_KNOB.png" "TAV_RACK_DLY_SWITCH_ON.png" "TAV_RACK_REV_KNOB.png"
    "TAV_RACK_REV_SWITCH_ON.png" "MIR_Z0_BG.png")

# Fonts come from the open-licence npm packages that tools/setup.sh installs;
# they are copied under the names the program looks them up by.
set(_font_pkg "${PROJECT_SOURCE_DIR}/tools/fonts/node_modules/@expo-google-fonts")
set(_font_map
    "JostBlack.ttf=jost/900Black/Jost_900Black.ttf"
    "MontserratBold.ttf=montserrat/700Bold/Montserrat_700Bold.ttf"
    "MontserratLight.ttf=montserrat/300Light/Montserrat_300Light.ttf"
    "MontserratMedium.ttf=montserrat/500Medium/Montserrat_500Medium.ttf")
foreach(_entry IN LISTS _font_map)
    string(REPLACE "=" ";" _pair "${_entry}")
    list(GET _pair 0 _dest)
    list(GET _pair 1 _src)
    if(NOT EXISTS "${_font_pkg}/${_src}")
        message(FATAL_ERROR "Font ${_src} is missing: run tools/setup.sh first")
    endif()
    configure_file("${_font_pkg}/${_src}" "${CMAKE_BINARY_DIR}/fonts/${_dest}" COPYONLY)
endforeach()

set(KELTAV_ASSET_PATHS)
foreach(_f IN LISTS KELTAV_CAB_FILES)
    list(APPEND KELTAV_ASSET_PATHS "${PROJECT_SOURCE_DIR}/assets/cabs/${_f}")
endforeach()
foreach(_f IN LISTS KELTAV_PRESET_FILES)
    list(APPEND KELTAV_ASSET_PATHS "${PROJECT_SOURCE_DIR}/assets/presets/${_f}")
endforeach()
foreach(_f IN LISTS KELTAV_IMAGE_FILES_A)
    list(APPEND KELTAV_ASSET_PATHS "${PROJECT_SOURCE_DIR}/assets/images/${_f}")
endforeach()
foreach(_f IN LISTS KELTAV_FONT_FILES)
    list(APPEND KELTAV_ASSET_PATHS "${CMAKE_BINARY_DIR}/fonts/${_f}")
endforeach()
foreach(_f IN LISTS KELTAV_IMAGE_FILES_B)
    list(APPEND KELTAV_ASSET_PATHS "${PROJECT_SOURCE_DIR}/assets/images/${_f}")
endforeach()

juce_add_binary_data(keltav_assets HEADER_NAME BinaryData.h NAMESPACE BinaryData
    SOURCES ${KELTAV_ASSET_PATHS})
set_target_properties(keltav_assets PROPERTIES POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)

# The generator only watches its list of inputs; make it rerun when an asset's content changes.
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_keltav_assets/JuceLibraryCode/BinaryData1.cpp"
    APPEND DEPENDS ${KELTAV_ASSET_PATHS})
