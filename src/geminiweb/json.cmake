# The JSON text rules and the cookie file.
add_library(geminiweb_files
  ${CMAKE_CURRENT_LIST_DIR}/cookie_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_write.cpp
)
target_link_libraries(geminiweb_files PUBLIC base sys fmt::fmt)
