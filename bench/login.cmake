# One login of the real signport program against a windowed browser's floor;
# needs the test server, so only with tests.
if(TARGET test_support AND TARGET cdp_bench_job)
  add_executable(login_bench ${CMAKE_CURRENT_LIST_DIR}/login_bench.cpp)
  target_link_libraries(login_bench PRIVATE test_support sys)
  target_compile_definitions(login_bench PRIVATE
    SIGNPORT_PATH="$<TARGET_FILE:signport>"
    CDP_BENCH_JOB_PATH="$<TARGET_FILE:cdp_bench_job>")
  add_dependencies(login_bench signport cdp_bench_job)
endif()
