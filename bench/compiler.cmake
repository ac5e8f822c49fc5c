# Time per compile and source bytes per second. Prints figures; not a test.
# The compiler is a library of its own that compile_bench loads, so that
# compare_compile.sh can put an earlier revision's build beside it.
add_library(compile_bench_compiler MODULE ${CMAKE_CURRENT_LIST_DIR}/compile_bench_entry.cpp)
target_compile_options(compile_bench_compiler PRIVATE ${VESK2_WARNINGS} ${VESK2_MODULE_FLAGS})
target_link_libraries(compile_bench_compiler PRIVATE vesk2_compiler vesk2_runtime)
set_target_properties(compile_bench_compiler PROPERTIES PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(NOT WIN32)
  # Linked into a shared library on the host.
  set_target_properties(vesk2_compiler vesk2_runtime PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

add_executable(compile_bench ${CMAKE_CURRENT_LIST_DIR}/compile_bench.cpp)
target_compile_options(compile_bench PRIVATE ${VESK2_WARNINGS})
target_link_libraries(compile_bench PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(compile_bench PRIVATE
  VESK2_DEFAULT_SCRIPT="${CMAKE_SOURCE_DIR}/resources/default.brx")
add_dependencies(compile_bench compile_bench_compiler)
