# Build helpers shared by every module.

# wp_add_gtest(NAME [TIMEOUT s] [SHARDS n] [COST s] SOURCES a.cpp b.cpp LIBS x y)
# One GoogleTest executable; its main gives every test process a fresh machine folder.
# SHARDS n registers the executable as n CTest tests NAME_1 .. NAME_n, each a process running
# every n-th of its test cases (GoogleTest's sharding), so that CTest runs a long suite's parts in
# parallel; TIMEOUT is then each part's.
# COST s: about the seconds the suite (each part) takes. A tree without timings of its own (a
# clean machine) starts its tests in registration order, long ones last; CTest starts the costly
# ones first.
function(wp_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS;COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} wp_test_main GTest::gtest Threads::Threads)
  add_dependencies(${name} wp_modules)
  set(timeout 300)
  if(T_TIMEOUT)
    set(timeout ${T_TIMEOUT})
  endif()
  set(env "WP_MODULE_DIR=${WP_MODULE_DIR};WP_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  set(cost 0)
  if(T_COST)
    set(cost ${T_COST})
  endif()
  if(NOT T_SHARDS OR T_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} COST ${cost} ENVIRONMENT "${env}")
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR part "${index} + 1")
    add_test(NAME ${name}_${part} COMMAND ${name})
    set_tests_properties(${name}_${part} PROPERTIES TIMEOUT ${timeout} COST ${cost}
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# wp_system_library(NAME): a shared library of the platform itself (the user-mode layer, the
# base classes, the kernel shim, the simulated card), the system's DLLs every module of a process
# shares. Unlike a module it exports all it defines; it is kept in the library folder.
function(wp_system_library name)
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET default CXX_VISIBILITY_PRESET default
    VISIBILITY_INLINES_HIDDEN OFF LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endfunction()

# wp_module_exports(NAME): a module (or a library programs link) exports only its entry points,
# the C functions it marks with DECLSPEC_EXPORT; its link script keeps every C++ name inside.
set(WP_MODULE_MAP ${CMAKE_CURRENT_LIST_DIR}/module.map)
function(wp_module_exports name)
  target_link_options(${name} PRIVATE -Wl,--version-script=${WP_MODULE_MAP})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${WP_MODULE_MAP})
endfunction()

# wp_add_module(NAME SOURCES ... LIBS ... [COM] [SUFFIX .ax])
# A Windows-style module: a shared object named NAME.dll (or NAME with the suffix given, as a
# DirectShow filter module's NAME.ax) collected in the module folder.
# COM modules are registered into the default machine folder through DllRegisterServer.
add_custom_target(wp_modules)
function(wp_add_module name)
  cmake_parse_arguments(M "COM" "SUFFIX" "SOURCES;LIBS" ${ARGN})
  if(NOT M_SUFFIX)
    set(M_SUFFIX ".dll")
  endif()
  add_library(${name} MODULE ${M_SOURCES})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "${M_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${WP_MODULE_DIR})
  wp_module_exports(${name})
  add_dependencies(wp_modules ${name})
  if(M_COM)
    set_property(GLOBAL APPEND PROPERTY WP_COM_MODULES ${name})
  endif()
endfunction()

# wp_add_driver(NAME SOURCES ... LIBS ... [INF file.inf])
# A kernel-mode driver: a loadable module NAME.sys in the module folder over the kernel shim,
# exporting only its DriverEntry (extern "C" DECLSPEC_EXPORT NTSTATUS NTAPI DriverEntry(...)).
# The plug-and-play manager loads it for a device its installation file matches; with INF, the
# machine target stages both into the default machine folder (pnputil).
function(wp_add_driver name)
  cmake_parse_arguments(D "" "INF" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${D_SOURCES})
  target_link_libraries(${name} PRIVATE wpkernel ${D_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".sys" LIBRARY_OUTPUT_DIRECTORY ${WP_MODULE_DIR})
  wp_module_exports(${name})
  add_dependencies(wp_modules ${name})
  if(D_INF)
    get_filename_component(inf ${D_INF} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY WP_DRIVERS "${name}|${inf}")
  endif()
endfunction()

# wp_add_program(NAME SOURCES ... LIBS ...): a program of the machine (NAME.exe in the module folder).
function(wp_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES SUFFIX ".exe" RUNTIME_OUTPUT_DIRECTORY ${WP_MODULE_DIR})
  add_dependencies(wp_modules ${name})
endfunction()

# The default machine folder: created, then every COM module registered into it and every driver
# with an installation file staged into it. In the sanitizer tree the tools run with leak checks
# off, as the tests do.
function(wp_finish_machine)
  get_property(mods GLOBAL PROPERTY WP_COM_MODULES)
  set(cmds COMMAND ${CMAKE_COMMAND} -E make_directory ${WP_MACHINE_DIR}/drive_c)
  if(TARGET regsvr32)
    foreach(m ${mods})
      list(APPEND cmds COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 WP_MACHINE=${WP_MACHINE_DIR}
           WP_MODULE_DIR=${WP_MODULE_DIR} $<TARGET_FILE:regsvr32> /s $<TARGET_FILE:${m}>)
    endforeach()
  endif()
  get_property(drivers GLOBAL PROPERTY WP_DRIVERS)
  if(TARGET pnputil)
    foreach(d ${drivers})
      string(REPLACE "|" ";" parts "${d}")
      list(GET parts 0 driver)
      list(GET parts 1 inf)
      list(APPEND cmds COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 WP_MACHINE=${WP_MACHINE_DIR}
           $<TARGET_FILE:pnputil> /add-driver ${inf} ${WP_MODULE_DIR}/${driver}.sys)
    endforeach()
  endif()
  add_custom_target(machine ${cmds} DEPENDS wp_modules VERBATIM)
  if(TARGET pnputil)
    add_dependencies(machine pnputil)
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/wp_rc.cmake)

# wp_add_fuzz_target(NAME SOURCES harness.cpp ... LIBS ... [RUNS n])
# A harness defines LLVMFuzzerTestOneInput. In the normal and sanitizer trees it becomes a test
# (NAME) that replays the files of tests/fuzz_corpus/NAME/ and a fixed set of generated and mutated
# inputs, n of each (2000 by default; fewer for a harness whose inputs are costly) (platform/testing/fuzz). With WP_FUZZ (a clang tree, made by tools/fuzz.sh) it becomes a
# libFuzzer program fuzz/NAME, listed in fuzz/targets.txt with its corpus folder.
option(WP_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)
if(WP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "WP_FUZZ needs clang (tools/fuzz.sh configures it).")
  endif()
  # What gcc builds with a narrowing warning clang refuses by default: the same sources build here.
  add_compile_options(-fsanitize=fuzzer-no-link -Wno-c++11-narrowing)
  # clang -m32 calls libatomic for 8-byte atomics it cannot prove aligned.
  link_libraries(atomic)
  add_custom_target(fuzz_targets)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "")
endif()
function(wp_add_fuzz_target name)
  cmake_parse_arguments(F "" "RUNS" "SOURCES;LIBS" ${ARGN})
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests$")
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${name})
  else()
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz_corpus/${name})
  endif()
  if(WP_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(${name} wp_modules)
    add_dependencies(fuzz_targets ${name})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${name} ${corpus}\n")
  else()
    wp_add_gtest(${name} SOURCES ${F_SOURCES} LIBS ${F_LIBS} wp_fuzz_replay)
    target_compile_definitions(${name} PRIVATE WP_FUZZ_CORPUS_DIR="${corpus}")
    if(F_RUNS)
      target_compile_definitions(${name} PRIVATE WP_FUZZ_DEFAULT_RUNS=${F_RUNS})
    endif()
  endif()
endfunction()
