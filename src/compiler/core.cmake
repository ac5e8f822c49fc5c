# The portable compiler: reader and lexer, emitters, expression and statement
# parsers, external resolution, symbol tables, driver, and the code listing.
vesk2_module_library(vesk2_compiler
  ${CMAKE_CURRENT_SOURCE_DIR}/script_compiler.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/lexer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/emitter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/expressions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/statements.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/externals.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/symbol_tables.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/listing.cpp
)
target_link_libraries(vesk2_compiler PUBLIC vesk2_runtime)
