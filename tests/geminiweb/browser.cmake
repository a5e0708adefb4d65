relaymoor_test(geminiweb_browser_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser_test.cpp
  LIBS geminiweb_browser test_support sys
  LABEL chromium)
