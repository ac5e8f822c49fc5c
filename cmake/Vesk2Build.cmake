# Shared build settings and the helper that registers a test program.

set(VESK2_WARNINGS -Wall -Wextra -Wshadow -Wno-unused-parameter)

# Code that goes into the DLL: no exceptions, no RTTI.
set(VESK2_MODULE_FLAGS -fno-exceptions -fno-rtti)

if(WIN32)
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()

if(VESK2_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

macro(vesk2_add_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()

# Headers and layers. A library's folder (src/runtime, src/compiler, ...) is its
# own: its sources include the folder's headers as "folder/name.h" through a
# private root, and every other target sees only the headers the library names
# PUBLIC, through a root of its own that links pass on. So the layers
# runtime <- compiler <- intercept <- shell, and brix on compiler and runtime
# (and the shell's overlay-list parser),
# hold by construction: a header of a layer that is not linked is not found.
# Both roots hold one-line headers that include the real file, made again at
# configure time (a header added to a folder is picked up by the next build).
set(VESK2_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)

# vesk2_forward_headers(ROOT FOLDER HEADERS...): ROOT/FOLDER/NAME.h for each
# header, each including the real one; any other header there is removed.
function(vesk2_forward_headers root folder)
  set(into ${root}/${folder})
  set(wanted)
  foreach(header ${ARGN})
    get_filename_component(name ${header} NAME)
    get_filename_component(path ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${path})
    file(CONFIGURE OUTPUT ${into}/${name}
      CONTENT "// Made by the build: the header ${shown}.\n#include \"${path}\"\n")
    list(APPEND wanted ${into}/${name})
  endforeach()
  file(GLOB present ${into}/*.h)
  foreach(stale ${present})
    if(NOT stale IN_LIST wanted)
      file(REMOVE ${stale})
    endif()
  endforeach()
endfunction()

# vesk2_internals_root(FOLDER OUT): the root through which every header of
# src/FOLDER is found; set up once per folder.
function(vesk2_internals_root folder out)
  set(root ${VESK2_INCLUDE_ROOTS}/${folder}-internals)
  get_property(done GLOBAL PROPERTY vesk2_internals_${folder})
  if(NOT done)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
    vesk2_forward_headers(${root} ${folder} ${headers})
    set_property(GLOBAL PROPERTY vesk2_internals_${folder} TRUE)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# vesk2_use_internals(TARGET FOLDERS...): TARGET includes every header of each
# src/FOLDER. For a folder's own targets and for its white-box tests.
function(vesk2_use_internals target)
  foreach(folder ${ARGN})
    vesk2_internals_root(${folder} root)
    target_include_directories(${target} PRIVATE ${root})
  endforeach()
endfunction()

# vesk2_module_library(NAME SOURCES... [PUBLIC_HEADERS headers...]): a static
# library of the current src folder that becomes part of the DLL; targets that
# link it see its PUBLIC_HEADERS only.
function(vesk2_module_library name)
  cmake_parse_arguments(L "" "" "PUBLIC_HEADERS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_library(${name} STATIC ${L_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${VESK2_WARNINGS} ${VESK2_MODULE_FLAGS})
  vesk2_use_internals(${name} ${folder})
  set(public_root ${VESK2_INCLUDE_ROOTS}/${name})
  vesk2_forward_headers(${public_root} ${folder} ${L_PUBLIC_HEADERS})
  target_include_directories(${name} INTERFACE ${public_root})
endfunction()

# vesk2_add_test(NAME SOURCES... [LIBS libs...] [INTERNALS folders...]): one
# GoogleTest program, one CTest entry. INTERNALS names the src folders whose
# private headers the test drives directly. Tests are grouped into few
# programs: starting a process under Wine is the costly part.
function(vesk2_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INTERNALS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${VESK2_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  vesk2_use_internals(${name} ${T_INTERNALS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
