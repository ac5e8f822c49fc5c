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
