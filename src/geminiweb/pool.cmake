# The session pool (pool.h), on the JSON text rules of geminiweb_files.
if(TARGET geminiweb_files)
  add_library(geminiweb_pool
    ${CMAKE_CURRENT_LIST_DIR}/pool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pool_load.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pool_session.cpp
  )
  target_link_libraries(geminiweb_pool PUBLIC geminiweb_files sys base PRIVATE fmt::fmt)
endif()
