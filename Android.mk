# Platform build of the library and its command-line tool, for a 32-bit ARM
# device. Serves Android 7.0 and 7.1 trees (PLATFORM_SDK_VERSION 24 and 25),
# whose make does not read Android.bp. From 8.0 (26) on Android.bp serves,
# and this file defines nothing: make reads both files there, and a module
# name defined in both would clash (docs/android-build.md).
#
# The same two modules as Android.bp, with the same sources, flags, include
# directories and libraries; tools/lint/check_android_mk.sh holds both to the
# CMake build. The C++ standard is the tree's default, gnu++14, when the
# module is built by clang: every module says LOCAL_CLANG := true, since a
# 7.x tree built with USE_CLANG_PLATFORM_BUILD=false gives the others GCC
# and -std=gnu++11, which the C++14 sources do not build with.
ifneq ($(filter 24 25,$(PLATFORM_SDK_VERSION)),)

LOCAL_PATH := $(call my-dir)

zuv_data_cflags := \
    -Wall \
    -Wextra \
    -Werror \
    -fvisibility=hidden \
    -fvisibility-inlines-hidden

include $(CLEAR_VARS)
LOCAL_MODULE := libzuv_data
LOCAL_CLANG := true
LOCAL_MULTILIB := 32
# bionic has posix_spawn only from API level 28: below it the launcher runs
# on vfork (src/platform/process_launcher_vfork.cpp).
LOCAL_SRC_FILES := \
    src/firewall/interface_table.cpp \
    src/firewall/launch_seam.cpp \
    src/firewall/rule_grammar.cpp \
    src/firewall/settings.cpp \
    src/firewall/tool_runner.cpp \
    src/per_rule/chain_prepare.cpp \
    src/per_rule/command_line.cpp \
    src/per_rule/command_runner.cpp \
    src/per_rule/data_blacklist.cpp \
    src/per_rule/instance.cpp \
    src/per_rule/mms_blacklist.cpp \
    src/per_rule/uid_splitter.cpp \
    src/platform/bounded_capture.cpp \
    src/platform/child_pipes.cpp \
    src/platform/child_session.cpp \
    src/platform/child_wait.cpp \
    src/platform/kernel_table_socket.cpp \
    src/platform/launch_failure.cpp \
    src/platform/lock_holders.cpp \
    src/platform/output_lines.cpp \
    src/platform/process_launcher.cpp \
    src/platform/process_launcher_vfork.cpp \
    src/platform/quiet_write.cpp \
    src/platform/safe_lock_file.cpp \
    src/platform/system_log.cpp \
    src/platform/turn_lock.cpp \
    src/platform/wait_status.cpp \
    src/replace/above_jump.cpp \
    src/replace/family_read.cpp \
    src/replace/kernel_commit.cpp \
    src/replace/kernel_edit.cpp \
    src/replace/kernel_entry.cpp \
    src/replace/kernel_rule.cpp \
    src/replace/kernel_table.cpp \
    src/replace/layout.cpp \
    src/replace/layout_match.cpp \
    src/replace/list_check.cpp \
    src/replace/list_replace.cpp \
    src/replace/replace_turn.cpp \
    src/replace/restore_text.cpp \
    src/replace/saved_blacklist.cpp \
    src/replace/tool_session.cpp \
    src/replace/uid_set.cpp
LOCAL_CFLAGS := $(zuv_data_cflags)
# The platform builds C++ without exceptions by default; the replace and
# check calls catch an allocation failure. zuvctl needs none, and CMake
# gives them to the core only (src/CMakeLists.txt).
LOCAL_CPPFLAGS := -fexceptions
LOCAL_C_INCLUDES := $(LOCAL_PATH)/include $(LOCAL_PATH)/src
LOCAL_EXPORT_C_INCLUDE_DIRS := $(LOCAL_PATH)/include
LOCAL_SHARED_LIBRARIES := liblog
# 7.x's make has no variable for a version script: the linker gets it as a
# flag, and the library is relinked when it changes.
LOCAL_LDFLAGS := -Wl,--no-undefined -Wl,--version-script,$(LOCAL_PATH)/src/libzuv_data.map
LOCAL_ADDITIONAL_DEPENDENCIES := $(LOCAL_PATH)/src/libzuv_data.map
include $(BUILD_SHARED_LIBRARY)

# Loads libzuv_data.so at run time, as an embedding process does, so it does
# not link it; it only needs it installed beside it.
include $(CLEAR_VARS)
LOCAL_MODULE := zuvctl
LOCAL_CLANG := true
LOCAL_MULTILIB := 32
LOCAL_SRC_FILES := \
    programs/zuvctl/zuvctl.cpp \
    programs/zuvctl/zuvctl_library.cpp \
    programs/zuvctl/zuvctl_listing.cpp \
    programs/zuvctl/zuvctl_options.cpp \
    programs/zuvctl/zuvctl_show.cpp \
    programs/zuvctl/zuvctl_write_list.cpp \
    src/firewall/interface_table.cpp \
    src/firewall/rule_grammar.cpp \
    src/platform/wait_status.cpp \
    src/replace/above_jump.cpp \
    src/replace/layout.cpp \
    src/replace/layout_match.cpp \
    src/replace/saved_blacklist.cpp \
    src/replace/uid_set.cpp
LOCAL_CFLAGS := $(zuv_data_cflags)
# The core's headers for the wait status, the rule grammar, the grammar of
# a table that show reads chains with and the uid list's check; the public
# header for the family a show reads.
LOCAL_C_INCLUDES := $(LOCAL_PATH)/include $(LOCAL_PATH)/src
LOCAL_SHARED_LIBRARIES := libdl
LOCAL_REQUIRED_MODULES := libzuv_data
include $(BUILD_EXECUTABLE)

# The keeper links the library, and starts from its init script, which the
# build installs to /system/etc/init/.
include $(CLEAR_VARS)
LOCAL_MODULE := zuvkeeper
LOCAL_CLANG := true
LOCAL_MULTILIB := 32
LOCAL_SRC_FILES := \
    programs/zuvkeeper/fight_bound.cpp \
    programs/zuvkeeper/keeper.cpp \
    programs/zuvkeeper/keeper_log.cpp \
    programs/zuvkeeper/keeper_options.cpp \
    programs/zuvkeeper/large_buffers.cpp \
    programs/zuvkeeper/kept_list.cpp \
    programs/zuvkeeper/list_file.cpp \
    programs/zuvkeeper/list_watch.cpp \
    programs/zuvkeeper/main.cpp \
    programs/zuvkeeper/table_watch.cpp \
    programs/zuvkeeper/table_watch_nft.cpp \
    programs/zuvkeeper/table_watch_xtables.cpp \
    programs/zuvkeeper/tool_kind.cpp \
    programs/zuvkeeper/xtables_fingerprint.cpp \
    src/replace/uid_set.cpp
LOCAL_CFLAGS := $(zuv_data_cflags)
# The public header and the uid list's check.
LOCAL_C_INCLUDES := $(LOCAL_PATH)/include $(LOCAL_PATH)/src
LOCAL_SHARED_LIBRARIES := libzuv_data liblog
LOCAL_INIT_RC := zuvkeeper.rc
include $(BUILD_EXECUTABLE)

zuv_data_cflags :=

endif
