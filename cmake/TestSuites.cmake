# One CTest test per GoogleTest suite, so that the cases of a suite share one process (and,
# for the interface tests, one private X server): a process per case cost more to start
# than most cases take to run. The suites are listed from the executable when CTest starts,
# as gtest_discover_tests does, and each writes a JUnit report of its cases' times into
# XML_DIR (tools/test.sh prints the slowest from there). PREFIX and ENVIRONMENT run the
# suites once more under other names, with variables set (the engine's suites at four lanes).
#
#   keltav_add_test_suites(target XML_DIR dir [TIMEOUT s] [PREFIX name.] [ENVIRONMENT var=value...]
#                          [EXTRA_ARGS args...])
function(keltav_add_test_suites target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "XML_DIR;TIMEOUT;PREFIX" "EXTRA_ARGS;ENVIRONMENT")
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    string(MAKE_C_IDENTIFIER "${ARG_PREFIX}" run_name)
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}${run_name}_suites.cmake")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}${run_name}_suites_include.cmake")
    # Bracket arguments keep the extra arguments' own semicolons and quotes intact.
    string(CONCAT content
        "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
        "  if(NOT EXISTS [==[${list_file}]==] OR\n"
        "     NOT [==[${list_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
        "     NOT [==[${list_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
        "     NOT [==[${list_file}]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/TestSuitesList.cmake]==])\n"
        "    set(KELTAV_SUITES_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])\n"
        "    set(KELTAV_SUITES_OUTPUT [==[${list_file}]==])\n"
        "    set(KELTAV_SUITES_XML_DIR [==[${ARG_XML_DIR}]==])\n"
        "    set(KELTAV_SUITES_TIMEOUT [==[${ARG_TIMEOUT}]==])\n"
        "    set(KELTAV_SUITES_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
        "    set(KELTAV_SUITES_EXTRA_ARGS [==[${ARG_EXTRA_ARGS}]==])\n"
        "    set(KELTAV_SUITES_PREFIX [==[${ARG_PREFIX}]==])\n"
        "    set(KELTAV_SUITES_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n"
        "    include([==[${PROJECT_SOURCE_DIR}/cmake/TestSuitesList.cmake]==])\n"
        "  endif()\n"
        "  include([==[${list_file}]==])\n"
        "else()\n"
        "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
