# Empties every LOCAL_ variable but LOCAL_PATH, as the platform's CLEAR_VARS
# does for each one it knows.
$(foreach lint_harness_v,$(filter-out LOCAL_PATH,$(filter LOCAL_%,$(.VARIABLES))), \
  $(eval $(lint_harness_v) :=))
