add_library(cdp_launch
  ${CMAKE_CURRENT_LIST_DIR}/flags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launch_failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launcher.cpp
)
target_link_libraries(cdp_launch PUBLIC sys base fmt::fmt Threads::Threads)
