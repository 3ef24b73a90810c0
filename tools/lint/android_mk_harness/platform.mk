# Stands in for the part of a platform tree's make that an Android.mk meets,
# so that the lint stage can evaluate one without a tree: my-dir, CLEAR_VARS,
# BUILD_SHARED_LIBRARY and BUILD_EXECUTABLE. Run from a directory standing in
# for the tree's top, as tools/lint/mk_modules.py does:
#
#   make -r -R -s --warn-undefined-variables -f platform.mk \
#     ANDROID_MK=vendor/x/y/Android.mk PLATFORM_SDK_VERSION=24
#
# It prints one line per module ("module NAME KIND"), one per LOCAL_ variable
# a module ends with set ("set NAME VARIABLE VALUE..."), and one per variable
# the Android.mk left defined when it was done ("defined VARIABLE").
lint_harness_dir := $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))
lint_harness_modules :=

# As the platform's: the directory of the makefile being read, and an error
# once that makefile has included another one.
define my-dir
$(strip \
  $(if $(filter $(ANDROID_MK),$(lastword $(MAKEFILE_LIST))), \
    $(patsubst %/,%,$(dir $(ANDROID_MK))), \
    $(error $(ANDROID_MK): my-dir called after including $(lastword $(MAKEFILE_LIST)))))
endef

CLEAR_VARS := $(lint_harness_dir)/clear_vars.mk
BUILD_SHARED_LIBRARY := $(lint_harness_dir)/build_shared_library.mk
BUILD_EXECUTABLE := $(lint_harness_dir)/build_executable.mk

lint_harness_before := $(.VARIABLES)
include $(ANDROID_MK)
$(foreach lint_harness_v,$(sort $(filter-out $(lint_harness_before) lint_harness_%,$(.VARIABLES))), \
  $(info defined $(lint_harness_v)))

.PHONY: lint-harness
lint-harness: ;
