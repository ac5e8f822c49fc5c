# The built module under Wine: a stand-in wrapped library (and a second one that
# lacks timeKillEvent, in bin/lacking), a host program that the tests run in
# folders of their own, and the test program that loads the module itself.
enable_language(ASM RC)

function(shell_standin target folder)
  add_library(${target} SHARED standin/standin.cpp standin/standin_entry.S)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VESK2_WARNINGS}>)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME _vesk.org PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${folder}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})
endfunction()
shell_standin(shell_standin ${CMAKE_BINARY_DIR}/bin)
shell_standin(shell_standin_lacking ${CMAKE_BINARY_DIR}/bin/lacking)
target_compile_definitions(shell_standin_lacking PRIVATE STANDIN_LACKS_TIME_KILL_EVENT)

set(shell_test_support child_host.cpp message_capture.cpp call_with_registers.S)

add_executable(shell_host shell_host.cpp ${shell_test_support})
target_compile_options(shell_host PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VESK2_WARNINGS}>)
target_include_directories(shell_host PRIVATE ${CMAKE_SOURCE_DIR}/tests)

vesk2_add_test(shell_module_tests
  SOURCES module_test.cpp pe_file.cpp ${shell_test_support}
  LIBS version
  INTERNALS shell)
target_compile_definitions(shell_module_tests PRIVATE
  VESK2_DEFAULT_SCRIPT="${shell_source_prefix}/resources/default.brx")
add_dependencies(shell_module_tests vesk2_module shell_standin shell_standin_lacking shell_host)

# The start-up steps in this process, with a heap that refuses on purpose.
vesk2_add_test(shell_startup_tests
  SOURCES startup_test.cpp child_host.cpp call_with_registers.S
  LIBS vesk2_shell vesk2_forward_stubs vesk2_test_support
  INTERNALS shell)
target_compile_options(shell_startup_tests PRIVATE -finput-charset=UTF-8)
add_dependencies(shell_startup_tests vesk2_module shell_standin)

# The demo's game (scripts/demo-run.sh lays out its folder and runs it).
add_executable(vesk2_demo demo/demo_host.cpp message_capture.cpp)
target_compile_options(vesk2_demo PRIVATE ${VESK2_WARNINGS})
target_include_directories(vesk2_demo PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(vesk2_demo vesk2_module shell_standin)
