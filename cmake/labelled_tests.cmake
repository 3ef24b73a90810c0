# zuv_discover_labelled_tests(TARGET [PROPERTIES name value...] [LABELS label...]
#                             [LABEL labels gtest-filter]...)
#
# gtest_discover_tests for TARGET. Every test carries the LABELS; those that
# match a LABEL's GoogleTest filter carry its labels as well (several joined
# by "+": "no-valgrind+volume"). CI stages pick tests by label alone
# (ctest -L / -LE). Filters must not overlap: a test two of them match would
# be added twice.
#
# Discovery sets one label per test at most (it flattens a list of them into
# the property list), so a test with more than one gets them from a script
# that ctest reads after the discovered tests.
include(GoogleTest)

function(zuv_discover_labelled_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES;LABELS;LABEL")
  set(script "")
  set(labelled "")
  set(rest ${arg_LABEL})
  set(index 0)
  set(last FALSE)
  while(NOT last)
    if(rest)
      list(POP_FRONT rest label filter)
      if(NOT filter)
        message(FATAL_ERROR "zuv_discover_labelled_tests(${target}): LABEL ${label} has no filter")
      endif()
      string(REPLACE "+" ";" extra "${label}")
      set(labels ${arg_LABELS} ${extra})
      if(labelled)
        string(APPEND labelled ":")
      endif()
      string(APPEND labelled "${filter}")
    else()
      set(last TRUE)
      set(labels ${arg_LABELS})
      set(filter "*")
      if(labelled)
        set(filter "-${labelled}")
      endif()
    endif()
    math(EXPR index "${index} + 1")
    set(list ${target}_LABELLED_${index})
    list(LENGTH labels count)
    if(count EQUAL 1)
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}" TEST_LIST ${list}
        PROPERTIES ${arg_PROPERTIES} LABELS ${labels})
    else()
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}" TEST_LIST ${list}
        PROPERTIES ${arg_PROPERTIES})
      if(count GREATER 1)
        string(APPEND script "if(${list})\n  set_tests_properties(\${${list}} PROPERTIES LABELS \"${labels}\")\nendif()\n")
      endif()
    endif()
  endwhile()
  if(script)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${file} "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()
