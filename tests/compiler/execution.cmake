# Compiled code run through call_compiled: only a 32-bit Windows process (here
# Wine) can execute it.
if(WIN32)
  # The platform pieces on their own, with hand-assembled code: no compiler needed.
  vesk2_add_test(exec_call_compiled_test
    SOURCES
      exec_call_compiled_test.cpp
      exec_fixtures/register_probe.cpp
      ${CMAKE_SOURCE_DIR}/src/compiler/executable_memory_win32.cpp
      ${CMAKE_SOURCE_DIR}/src/compiler/system_libraries_win32.cpp
      $<TARGET_OBJECTS:vesk2_call_compiled>
    LIBS vesk2_runtime
    INTERNALS compiler)

  # Scripts compiled and run, on one thread and on eight at once, and random
  # programs run plain and confined.
  vesk2_add_test(exec_scripts_test
    SOURCES exec_scripts_test.cpp exec_threads_test.cpp exec_random_test.cpp
            exec_fixtures/register_probe.cpp
    LIBS vesk2_compiler vesk2_runtime)

  # The same compile with every block above 2 GiB: only a large-address-aware
  # program gets such addresses.
  vesk2_add_test(exec_high_address_test
    SOURCES exec_high_address_test.cpp
    LIBS vesk2_compiler vesk2_runtime)
  target_link_options(exec_high_address_test PRIVATE -Wl,--large-address-aware)
  target_compile_definitions(exec_high_address_test PRIVATE
    VESK2_DEFAULT_SCRIPT="${CMAKE_SOURCE_DIR}/resources/default.brx")
endif()
