# Records a shared library module instead of building it.
lint_harness_kind := shared_library
include $(lint_harness_dir)/record_module.mk
