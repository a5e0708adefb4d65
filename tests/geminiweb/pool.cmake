if(TARGET geminiweb_pool)
  relaymoor_test(pool_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pool_test.cpp
    LIBS geminiweb_pool)
  # Also run under the tsan preset by scripts/test.
  relaymoor_test(pool_concurrency_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pool_concurrency_test.cpp
    LIBS geminiweb_pool Threads::Threads
    LABEL concurrency)
endif()
