# Throughput of the string builtins on Shift-JIS-like text. Prints figures; not a test.
add_executable(runtime_bench ${CMAKE_CURRENT_LIST_DIR}/runtime_bench.cpp)
target_compile_options(runtime_bench PRIVATE ${VESK2_WARNINGS})
target_link_libraries(runtime_bench PRIVATE vesk2_runtime)
