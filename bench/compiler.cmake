# Time per compile and source bytes per second. Prints figures; not a test.
add_executable(compile_bench ${CMAKE_CURRENT_LIST_DIR}/compile_bench.cpp)
target_compile_options(compile_bench PRIVATE ${VESK2_WARNINGS})
target_link_libraries(compile_bench PRIVATE vesk2_compiler vesk2_runtime)
target_compile_definitions(compile_bench PRIVATE
  VESK2_DEFAULT_SCRIPT="${CMAKE_SOURCE_DIR}/resources/default.brx")
