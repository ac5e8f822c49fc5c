# Compiled code run through call_compiled: only a 32-bit Windows process (here
# Wine) can execute it.
if(WIN32)
  # The platform pieces on their own, with hand-assembled code: no compiler needed.
  vesk2_add_test(exec_call_compiled_test
    SOURCES
      exec_call_compiled_test.cpp
      ${CMAKE_SOURCE_DIR}/src/compiler/executable_memory_win32.cpp
      ${CMAKE_SOURCE_DIR}/src/compiler/system_libraries_win32.cpp
      $<TARGET_OBJECTS:vesk2_call_compiled>
    LIBS vesk2_runtime)
endif()
