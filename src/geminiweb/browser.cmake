add_library(geminiweb_browser ${CMAKE_CURRENT_LIST_DIR} / browser.cpp ${CMAKE_CURRENT_LIST_DIR} /
            navigation.cpp ${CMAKE_CURRENT_LIST_DIR} / page_cookies.cpp)
    target_link_libraries(geminiweb_browser PUBLIC cdp geminiweb_files)
