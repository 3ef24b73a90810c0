# The library's sources, each named once, relative to src/. src/ builds the
# library from them; bench/, tools/ and the fuzzers compile a few of them
# again (the shared object keeps them hidden) and take those from here with
# zuv_library_sources. Android.bp and Android.mk list them too: the lint
# stage holds both to the CMake build (tools/lint/check_android_files.py) and
# every program's sources under src/ to this list
# (tools/lint/check_source_subsets.py).
set(ZUV_LIBRARY_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

set(ZUV_FIREWALL_SOURCES
  firewall/interface_table.cpp
  firewall/launch_seam.cpp
  firewall/rule_grammar.cpp
  firewall/settings.cpp
  firewall/tool_runner.cpp)
set(ZUV_PER_RULE_SOURCES
  per_rule/chain_prepare.cpp
  per_rule/command_line.cpp
  per_rule/command_runner.cpp
  per_rule/data_blacklist.cpp
  per_rule/instance.cpp
  per_rule/mms_blacklist.cpp
  per_rule/uid_splitter.cpp)
set(ZUV_REPLACE_SOURCES
  replace/above_jump.cpp
  replace/family_read.cpp
  replace/kernel_commit.cpp
  replace/kernel_edit.cpp
  replace/kernel_entry.cpp
  replace/kernel_rule.cpp
  replace/kernel_table.cpp
  replace/layout.cpp
  replace/layout_match.cpp
  replace/list_check.cpp
  replace/list_replace.cpp
  replace/replace_turn.cpp
  replace/restore_text.cpp
  replace/saved_blacklist.cpp
  replace/tool_session.cpp
  replace/uid_set.cpp)
# The process launcher's backend is one of process_launcher_posix_spawn.cpp
# and process_launcher_vfork.cpp, chosen by src/CMakeLists.txt.
set(ZUV_PLATFORM_SOURCES
  platform/bounded_capture.cpp
  platform/child_pipes.cpp
  platform/child_session.cpp
  platform/child_wait.cpp
  platform/kernel_table_socket.cpp
  platform/launch_failure.cpp
  platform/lock_holders.cpp
  platform/output_lines.cpp
  platform/process_launcher.cpp
  platform/quiet_write.cpp
  platform/safe_lock_file.cpp
  platform/system_log.cpp
  platform/turn_lock.cpp
  platform/wait_status.cpp)
set(ZUV_LIBRARY_SOURCES
  ${ZUV_FIREWALL_SOURCES}
  ${ZUV_PER_RULE_SOURCES}
  ${ZUV_REPLACE_SOURCES}
  ${ZUV_PLATFORM_SOURCES})

# zuv_library_sources(VAR SOURCE...): the full paths of these library
# sources, named as above, for a program that compiles them again. A name
# that is not one of the library's sources stops the configuration, so that a
# program never builds a piece the library has renamed or dropped.
function(zuv_library_sources var)
  set(paths)
  foreach(source IN LISTS ARGN)
    if(NOT source IN_LIST ZUV_LIBRARY_SOURCES)
      message(FATAL_ERROR "${source} is not one of the library's sources (src/sources.cmake)")
    endif()
    list(APPEND paths ${ZUV_LIBRARY_SOURCE_DIR}/${source})
  endforeach()
  set(${var} ${paths} PARENT_SCOPE)
endfunction()
