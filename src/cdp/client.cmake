add_library(cdp
  ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/surrogates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/websocket_transport.cpp
)
target_link_libraries(cdp PUBLIC base Boost::headers fmt::fmt Threads::Threads)
if(TARGET cdp_launch)
  target_link_libraries(cdp PUBLIC cdp_launch)
endif()
