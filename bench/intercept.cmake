# Costs of the replacement file functions under Wine. Prints figures; not a test.
if(WIN32)
  add_executable(intercept_bench ${CMAKE_CURRENT_LIST_DIR}/intercept_bench.cpp)
  target_compile_options(intercept_bench PRIVATE ${VESK2_WARNINGS})
  target_link_libraries(intercept_bench PRIVATE vesk2_intercept)
  target_include_directories(intercept_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Under Wine the Linux root is drive Z:.
  target_compile_definitions(intercept_bench PRIVATE
    VESK2_DEFAULT_SCRIPT="Z:${CMAKE_SOURCE_DIR}/resources/default.brx")
endif()

# What the opt-in log costs an open, with the log off and on.
if(WIN32)
  add_executable(log_bench ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp)
  target_compile_options(log_bench PRIVATE ${VESK2_WARNINGS})
  target_link_libraries(log_bench PRIVATE vesk2_intercept)
  target_include_directories(log_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()

# What the virtual file table and the locks cost a call, with many files open.
if(WIN32)
  add_executable(file_table_bench ${CMAKE_CURRENT_LIST_DIR}/file_table_bench.cpp)
  target_compile_options(file_table_bench PRIVATE ${VESK2_WARNINGS})
  target_link_libraries(file_table_bench PRIVATE vesk2_intercept)
  vesk2_use_internals(file_table_bench intercept)
endif()
