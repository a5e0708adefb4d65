# Opening a pool of many sessions against a plain read of the same files.
if(TARGET geminiweb_pool)
  add_executable(pool_bench ${CMAKE_CURRENT_LIST_DIR}/pool_bench.cpp)
  target_link_libraries(pool_bench PRIVATE geminiweb_pool fmt::fmt)
endif()
