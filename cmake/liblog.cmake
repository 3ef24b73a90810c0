# The platform's liblog: the system's on a device, Debian's android-liblog-dev
# (headers under include/android, library in lib/<multiarch>/android) on a host.
find_path(ZUV_LIBLOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android)
find_library(ZUV_LIBLOG_LIBRARY NAMES log PATH_SUFFIXES android)
if(NOT ZUV_LIBLOG_INCLUDE_DIR OR NOT ZUV_LIBLOG_LIBRARY)
  message(FATAL_ERROR "liblog not found: on Debian, apt-get install android-liblog-dev")
endif()
add_library(zuv::liblog UNKNOWN IMPORTED)
set_target_properties(zuv::liblog PROPERTIES
  IMPORTED_LOCATION "${ZUV_LIBLOG_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ZUV_LIBLOG_INCLUDE_DIR}")
