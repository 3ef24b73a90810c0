# Records an executable module instead of building it.
lint_harness_kind := executable
include $(lint_harness_dir)/record_module.mk
