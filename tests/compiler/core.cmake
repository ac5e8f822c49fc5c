# The portable compiler's tests: golden bytes, lexer, symbol tables, malformed
# scripts and area limits. They run in both presets (under Wine for Windows).
vesk2_add_test(compiler_core_test
  SOURCES
    compiler_test_support.cpp
    golden_bytes_test.cpp
    confined_bytes_test.cpp
    emitter_test.cpp
    lexer_test.cpp
    symbol_tables_test.cpp
    malformed_test.cpp
    limits_test.cpp
    observer_hooks_test.cpp
    line_table_test.cpp
    uncleared_areas_test.cpp
  LIBS vesk2_compiler vesk2_runtime vesk2_test_support
  INTERNALS compiler)
target_compile_definitions(compiler_core_test PRIVATE
  VESK2_COMPILER_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/corpus")
# The fuzz corpus and the repository's scripts, for the test that compiles
# them on uncleared and on cleared areas, separated by '|'. Under Wine the
# Linux root is Z:.
file(GLOB compiler_test_scripts ${CMAKE_CURRENT_SOURCE_DIR}/corpus/*
  ${CMAKE_SOURCE_DIR}/resources/*.brx ${CMAKE_SOURCE_DIR}/docs/examples/*.brx)
if(WIN32)
  list(TRANSFORM compiler_test_scripts PREPEND Z:)
endif()
string(REPLACE ";" "|" compiler_test_scripts "${compiler_test_scripts}")
target_compile_definitions(compiler_core_test PRIVATE
  VESK2_TEST_SCRIPTS="${compiler_test_scripts}")

if(NOT WIN32)
  # Areas placed where the low 32 bits of their addresses pass 2 GiB. (The
  # Windows counterpart, a large-address-aware program, is in execution.cmake.)
  vesk2_add_test(compiler_high_address_test
    SOURCES compiler_test_support.cpp high_address_test.cpp
    LIBS vesk2_compiler vesk2_runtime vesk2_test_support
    INTERNALS compiler)
  target_compile_definitions(compiler_high_address_test PRIVATE
    VESK2_DEFAULT_SCRIPT="${CMAKE_SOURCE_DIR}/resources/default.brx")
endif()

# The fuzz target (see vesk2_add_fuzz_target): the compiler on any bytes.
vesk2_add_fuzz_target(fuzz_compile fuzz_compile.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus
  INSTRUMENT vesk2_compiler
  LIBS vesk2_runtime vesk2_test_support
  INTERNALS compiler)
