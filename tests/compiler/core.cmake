# The portable compiler's tests: golden bytes, lexer, symbol tables, malformed
# scripts and area limits. They run in both presets (under Wine for Windows).
if(TARGET vesk2_compiler)
  vesk2_add_test(compiler_core_test
    SOURCES
      compiler_test_support.cpp
      golden_bytes_test.cpp
      lexer_test.cpp
      symbol_tables_test.cpp
      malformed_test.cpp
      limits_test.cpp
    LIBS vesk2_compiler vesk2_runtime)
endif()

if(TARGET vesk2_compiler AND NOT WIN32)
  # Areas placed where the low 32 bits of their addresses pass 2 GiB. (The
  # Windows counterpart, a large-address-aware program, is in execution.cmake.)
  vesk2_add_test(compiler_high_address_test
    SOURCES compiler_test_support.cpp high_address_test.cpp
    LIBS vesk2_compiler vesk2_runtime)
  target_compile_definitions(compiler_high_address_test PRIVATE
    VESK2_DEFAULT_SCRIPT="${CMAKE_SOURCE_DIR}/resources/default.brx")
endif()
