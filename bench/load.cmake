# A game's load with the module and 0 to 16 mod folders, against the same host
# without it, under Wine. Prints figures; not a test.
if(NOT WIN32)
  return()
endif()
add_executable(load_host ${CMAKE_CURRENT_LIST_DIR}/load_host.cpp)
add_executable(load_bench ${CMAKE_CURRENT_LIST_DIR}/load_bench.cpp)
foreach(program load_host load_bench)
  target_compile_options(${program} PRIVATE ${VESK2_WARNINGS})
  # The host programs' helpers of the tests.
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endforeach()
add_dependencies(load_bench load_host vesk2_module shell_standin)
# The mods' scripts of the last configuration are made from the default script.
target_compile_definitions(load_bench PRIVATE
  VESK2_DEFAULT_SCRIPT="Z:${CMAKE_SOURCE_DIR}/resources/default.brx")
