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
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(out "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
        set(suite "${CMAKE_MATCH_1}")
        string(REPLACE "/" "_" xml_name "${suite}")
        string(APPEND out
            "add_test([==[${suite}]==] [==[${KELTAV_SUITES_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==]"
            " [==[--gtest_output=xml:${KELTAV_SUITES_XML_DIR}/${xml_name}.xml]==]")
        foreach(arg IN LISTS KELTAV_SUITES_EXTRA_ARGS)
            string(APPEND out " [==[${arg}]==]")
        endforeach()
        string(APPEND out ")\n"
            "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${KELTAV_SUITES_TIMEOUT}"
            " WORKING_DIRECTORY [==[${KELTAV_SUITES_WORKING_DIR}]==])\n")
    endif()
endforeach()
file(WRITE "${KELTAV_SUITES_OUTPUT}" "${out}")
