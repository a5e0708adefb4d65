relaymoor_test(cdp_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp
  LIBS cdp test_support
  LABEL chromium)
