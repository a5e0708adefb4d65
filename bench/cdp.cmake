# The browser job against its floor; needs the test server, so only with tests.
if(TARGET test_support)
  add_executable(cdp_bench_job ${CMAKE_CURRENT_LIST_DIR}/cdp_bench_job.cpp)
  target_link_libraries(cdp_bench_job PRIVATE cdp geminiweb_browser sys)
  add_executable(cdp_bench ${CMAKE_CURRENT_LIST_DIR}/cdp_bench.cpp)
  target_link_libraries(cdp_bench PRIVATE test_support sys)
  add_dependencies(cdp_bench cdp_bench_job)
endif()
