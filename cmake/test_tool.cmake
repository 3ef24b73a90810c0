# zuv_test_tool(NAME SOURCE... [STATIC] [NO_SANITIZE])
#
# A stand-alone program that the tests start as a child (a fake firewall tool,
# a probe). Its path is in ZUV_TOOL_<NAME> afterwards. In a cross build it is
# built for the host: the children need not run under the emulator that runs
# the test binaries, and one emulator start per child would make the suite
# many times slower. The code under test (library, launcher, tests) is built
# for the target either way. NO_SANITIZE keeps a sanitizer build's flags out
# of the tool.
function(zuv_test_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC;NO_SANITIZE" "" "")
  set(sources)
  foreach(source IN LISTS arg_UNPARSED_ARGUMENTS)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
  if(CMAKE_CROSSCOMPILING)
    find_program(ZUV_HOST_CXX NAMES g++ c++ REQUIRED)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/host/${name})
    set(static)
    if(arg_STATIC)
      set(static -static)
    endif()
    add_custom_command(OUTPUT ${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/host
      COMMAND ${ZUV_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -Werror ${static} -o ${file} ${sources}
      DEPENDS ${sources}
      COMMENT "Building ${name} for the host"
      VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${file})
  else()
    add_executable(${name} ${sources})
    if(arg_NO_SANITIZE)
      target_compile_options(${name} PRIVATE -fno-sanitize=all)
      target_link_options(${name} PRIVATE -fno-sanitize=all)
    endif()
    if(arg_STATIC)
      target_link_options(${name} PRIVATE -static)
    endif()
    set(file $<TARGET_FILE:${name}>)
  endif()
  set(ZUV_TOOL_${name} ${file} PARENT_SCOPE)
endfunction()
