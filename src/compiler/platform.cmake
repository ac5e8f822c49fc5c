# Platform pieces of the compiler: executable pages for the script image, the
# system-library lookup and, on Windows, the call into compiled code.

if(WIN32)
  enable_language(ASM)
  # call_compiled is an object library of its own so that its tests can link it
  # with the runtime alone, without the rest of the compiler.
  add_library(vesk2_call_compiled OBJECT call_compiled.S)
  set(vesk2_compiler_platform_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/executable_memory_win32.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/system_libraries_win32.cpp
    $<TARGET_OBJECTS:vesk2_call_compiled>)
else()
  set(vesk2_compiler_platform_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/executable_memory_host.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/system_libraries_host.cpp)
endif()

if(TARGET vesk2_compiler)
  target_sources(vesk2_compiler PRIVATE ${vesk2_compiler_platform_sources})
endif()
