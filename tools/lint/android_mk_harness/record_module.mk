# Prints the module that a BUILD_ include ends: its name and kind, then each
# LOCAL_ variable it has set (LOCAL_PATH included), fully expanded.
$(if $(strip $(LOCAL_MODULE)),,$(error $(ANDROID_MK): a module without LOCAL_MODULE))
$(if $(filter $(LOCAL_MODULE),$(lint_harness_modules)), \
  $(error $(ANDROID_MK): module $(LOCAL_MODULE) defined twice))
lint_harness_modules += $(LOCAL_MODULE)
$(info module $(strip $(LOCAL_MODULE)) $(lint_harness_kind))
$(foreach lint_harness_v,$(sort $(filter LOCAL_%,$(.VARIABLES))), \
  $(if $(strip $($(lint_harness_v))), \
    $(info set $(strip $(LOCAL_MODULE)) $(lint_harness_v) $(strip $($(lint_harness_v))))))
