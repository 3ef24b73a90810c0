# zuv_discover_labelled_tests(TARGET [PROPERTIES name value...]
#                             [LABEL label gtest-filter]...)
#
# gtest_discover_tests for TARGET, with the tests that match each LABEL's
# GoogleTest filter carrying that label; the other tests carry none. CI
# stages pick tests by label alone (ctest -L / -LE). Filters must not
# overlap: a test two of them match would be added twice.
include(GoogleTest)

function(zuv_discover_labelled_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES;LABEL")
  set(labelled "")
  set(rest ${arg_LABEL})
  while(rest)
    list(POP_FRONT rest label filter)
    if(NOT filter)
      message(FATAL_ERROR "zuv_discover_labelled_tests(${target}): LABEL ${label} has no filter")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
      PROPERTIES ${arg_PROPERTIES} LABELS ${label})
    if(labelled)
      string(APPEND labelled ":")
    endif()
    string(APPEND labelled "${filter}")
  endwhile()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${labelled}"
    PROPERTIES ${arg_PROPERTIES})
endfunction()
