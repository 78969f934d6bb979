# Project-wide compile settings and the helpers every component uses.

include(${CMAKE_CURRENT_LIST_DIR}/assets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/webkit.cmake)

add_library(vl_warnings INTERFACE)
target_compile_options(vl_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<BOOL:${VL_WERROR}>:-Werror>)

if(VL_SANITIZE)
  # GCC's `undefined` leaves out float-cast-overflow: a float converted to an integer that cannot hold it.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
if(VL_TSAN)
  # Asio's handler completion uses std::atomic_thread_fence, which TSan does not model; g++ warns
  # about every such fence. The fences only order work that Asio's own locks already order.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

enable_testing()
if(VL_TESTS)
  find_package(GTest REQUIRED)
endif()

# vl_library(<name> [HEADER_ONLY] SOURCES ... DEPS ...)
# A component's library: its public headers under include/, its sources under src/.
function(vl_library name)
  cmake_parse_arguments(A "HEADER_ONLY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_HEADER_ONLY)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  else()
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE vl_warnings ${A_PRIVATE_DEPS})
  endif()
endfunction()

# vl_test(<name> SOURCES ... DEPS ... LABELS ... [TIMEOUT s])
# One GoogleTest binary, run by ctest as one test with the given labels.
function(vl_test name)
  if(NOT VL_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} vl_warnings GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY VL_THREAD_TESTS ${name})
  endif()
endfunction()

# Tests labelled "threads" run a second time under ThreadSanitizer (the tsan preset builds only them).
function(vl_finish)
  get_property(fuzzers GLOBAL PROPERTY VL_FUZZERS)
  list(JOIN fuzzers "\n" lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${lines}\n")
  vl_thread_tests_target()
endfunction()

function(vl_thread_tests_target)
  get_property(tests GLOBAL PROPERTY VL_THREAD_TESTS)
  add_custom_target(thread_tests)
  if(tests)
    add_dependencies(thread_tests ${tests})
  endif()
endfunction()

# The fuzz build uses clang-16 (libFuzzer), whose libstdc++ 12 <expected> stays hidden because clang
# does not advertise __cpp_concepts >= 202002L although it implements what the header needs. We
# advertise it ourselves so that the same std::expected code builds under both compilers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
endif()
if(VL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
add_custom_target(fuzzers)

# vl_fuzzer(<name> SOURCES ... DEPS ... [CORPUS dir])
# A libFuzzer target; tools/fuzz runs every one of them for a bounded time, seeded from CORPUS.
function(vl_fuzzer name)
  if(NOT VL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(corpus "")
  if(A_CORPUS)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VL_FUZZERS "$<TARGET_FILE:${name}>\t${corpus}")
endfunction()
