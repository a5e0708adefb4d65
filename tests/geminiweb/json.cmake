# Tests of the JSON text rules and the cookie file; the expected texts live in
# golden/ and are compared byte for byte.
relaymoor_test(geminiweb_json_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_text_test.cpp
  LIBS geminiweb_files)
target_compile_definitions(geminiweb_json_text_test PRIVATE
  GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

relaymoor_test(geminiweb_cookie_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cookie_file_test.cpp
  LIBS geminiweb_files)
target_compile_definitions(geminiweb_cookie_file_test PRIVATE
  GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
