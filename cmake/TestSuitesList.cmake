# Run by CTest (through keltav_add_test_suites' include file) when the test executable is
# newer than its list: asks it for its suites and writes one add_test per suite.
execute_process(
    COMMAND "${KELTAV_SUITES_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${KELTAV_SUITES_WORKING_DIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${KELTAV_SUITES_EXECUTABLE} could not list its tests (${result}):\n${listing}")
endif()

# Suite lines start in the first column and end with a dot, optionally followed by a
# "# TypeParam = ..." comment; case lines are indented.
# Suites that take far longer than the rest start first: CTest orders by COST, and a fresh
# build folder has no times of its own yet. Without this the longest suite, listed last,
# ran alone at the end of the sanitizer stage for minutes while the other cores idled.
# Rough seconds under AddressSanitizer; only the order matters.
set(long_suites
    ScaleTwoPage0/TunerPartialRepaint=300 ScaleTwoPage3/TunerPartialRepaint=300
    HarmonicsAndRates/TunerPluckedNotes=250 FactoryPresetLoudness=190 ScaleOne/TunerPartialRepaint=170
    RatesAndDecays/RackReverbDecay=120 Vst3Host=80 StandaloneKeys/FocusRow=75
    StandaloneKeys/OpenLayer=60 FactoryPresets=50 TunerEngineAccuracy=40 Artwork=35
    PartitionedConvolver=33 EditorScale=31 EditorReactions=26 StandaloneHolder=23
    SFXViewTest=20 RenderTool=20)

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(out "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
        set(suite "${CMAKE_MATCH_1}")
        set(test "${KELTAV_SUITES_PREFIX}${suite}")
        string(REPLACE "/" "_" xml_name "${suite}")
        string(APPEND out
            "add_test([==[${test}]==] [==[${KELTAV_SUITES_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==]"
            " [==[--gtest_output=xml:${KELTAV_SUITES_XML_DIR}/${xml_name}.xml]==]")
        foreach(arg IN LISTS KELTAV_SUITES_EXTRA_ARGS)
            string(APPEND out " [==[${arg}]==]")
        endforeach()
        string(APPEND out ")\n"
            "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${KELTAV_SUITES_TIMEOUT}"
            " WORKING_DIRECTORY [==[${KELTAV_SUITES_WORKING_DIR}]==])\n")
        if(KELTAV_SUITES_ENVIRONMENT)
            string(APPEND out "set_tests_properties([==[${test}]==] PROPERTIES ENVIRONMENT [==[${KELTAV_SUITES_ENVIRONMENT}]==])\n")
        endif()
        foreach(entry IN LISTS long_suites)
            if(entry MATCHES "^([^=]+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL suite)
                string(APPEND out "set_tests_properties([==[${test}]==] PROPERTIES COST ${CMAKE_MATCH_2})\n")
            endif()
        endforeach()
    endif()
endforeach()
file(WRITE "${KELTAV_SUITES_OUTPUT}" "${out}")
