# The launcher: its rules and guard mechanics without a browser, then against
# the real Chromium (label chromium).
relaymoor_test(cdp_launch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launch_args_test.cpp
  LIBS cdp_launch test_support)

# Launches a browser, prints "<pid> <profile dir>" and waits to be killed;
# with "--time N" it times N launches instead.
add_executable(cdp_launch_helper ${CMAKE_CURRENT_LIST_DIR}/launch_helper.cpp)
target_link_libraries(cdp_launch_helper PRIVATE cdp_launch)

relaymoor_test(cdp_launcher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_test.cpp
  LIBS cdp_launch test_support
  LABEL chromium)
target_compile_definitions(cdp_launcher_test PRIVATE
  LAUNCH_HELPER="$<TARGET_FILE:cdp_launch_helper>")
add_dependencies(cdp_launcher_test cdp_launch_helper)
