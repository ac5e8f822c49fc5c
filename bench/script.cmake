# Throughput of the shipped script: compiled by the module's own compiler and,
# from the same source, by the C compiler at -O0 and -O2, all three calling the
# same builtins. Prints figures; not a test.
if(NOT WIN32)
  return()
endif()

# The script as a C translation unit: the prelude, then the .brx itself.
set(script_as_c ${CMAKE_CURRENT_BINARY_DIR}/script_as_c.c)
file(WRITE ${script_as_c}.new "#include \"script_prelude.h\"\n#include \"default.brx\"\n")
configure_file(${script_as_c}.new ${script_as_c} COPYONLY)

foreach(level O0 O2)
  add_library(script_as_c_${level} OBJECT ${script_as_c})
  target_include_directories(script_as_c_${level} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/resources)
  # C89 for implicit int and untyped parameters; the script's int/pointer mix
  # is intended, so its warnings are not.
  target_compile_options(script_as_c_${level} PRIVATE -std=gnu89 -w -${level})
  string(TOLOWER ${level} prefix)
  target_compile_definitions(script_as_c_${level} PRIVATE SCRIPT_NS=${prefix}_)
  set_source_files_properties(${script_as_c} PROPERTIES OBJECT_DEPENDS
    "${CMAKE_SOURCE_DIR}/resources/default.brx;${CMAKE_CURRENT_LIST_DIR}/script_prelude.h")
endforeach()

add_executable(script_bench ${CMAKE_CURRENT_LIST_DIR}/script_bench.cpp
  $<TARGET_OBJECTS:script_as_c_O0> $<TARGET_OBJECTS:script_as_c_O2>)
target_compile_options(script_bench PRIVATE ${VESK2_WARNINGS})
target_compile_definitions(script_bench PRIVATE
  VESK2_DEFAULT_SCRIPT="Z:${CMAKE_SOURCE_DIR}/resources/default.brx")
target_link_libraries(script_bench PRIVATE vesk2_compiler vesk2_runtime)

# The confined compile against the plain one: compile time, rewrite speed
# through the serve step, and the steps a 16 MB file takes.
add_executable(confined_bench ${CMAKE_CURRENT_LIST_DIR}/confined_bench.cpp)
target_compile_options(confined_bench PRIVATE ${VESK2_WARNINGS})
target_compile_definitions(confined_bench PRIVATE
  VESK2_DEFAULT_SCRIPT="Z:${CMAKE_SOURCE_DIR}/resources/default.brx")
target_link_libraries(confined_bench PRIVATE vesk2_serve_step vesk2_compiler vesk2_runtime)
