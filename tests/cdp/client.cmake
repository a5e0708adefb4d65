relaymoor_test(cdp_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp
  LIBS cdp test_support
  LABEL chromium)

# The router over a transport in memory: no browser, milliseconds.
relaymoor_test(cdp_router_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/router_test.cpp
  LIBS cdp Threads::Threads)

# The pre-pass over lone surrogate escapes: a pure function, a table.
relaymoor_test(cdp_surrogates_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/surrogates_test.cpp
  LIBS cdp)

# The WebSocket transport against scripted peers on loopback.
relaymoor_test(cdp_websocket_transport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_transport_test.cpp
  LIBS cdp Threads::Threads)
