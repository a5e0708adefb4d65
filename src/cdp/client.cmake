# The router over any transport (cdp_router), apart from the WebSocket that
# carries it in use: Beast's headers take minutes to compile with the
# sanitizers, and the router's fuzz target has no need of them.
add_library(cdp_router
  ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/surrogates.cpp
)
target_link_libraries(cdp_router PUBLIC base Boost::headers fmt::fmt Threads::Threads)

add_library(cdp
  ${CMAKE_CURRENT_LIST_DIR}/connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/websocket_transport.cpp
)
target_link_libraries(cdp PUBLIC cdp_router base Boost::headers fmt::fmt Threads::Threads)
if(TARGET cdp_launch)
  target_link_libraries(cdp PUBLIC cdp_launch)
endif()
# Under the thread sanitizer GCC warns that it cannot model the
# atomic_thread_fence in Asio's headers: Asio's code, not ours.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/websocket_transport.cpp PROPERTIES
  COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
