# Helpers for executables and tests that load WebKitGTK.
# WebKit's JavaScript engine releases std::shared_ptr objects of its own through the copy of
# libstdc++'s inline release code that the executable exports; UBSan's vptr check cannot see the
# engine's hidden type information and reports a false fault there. Every executable that loads
# WebKit compiles its own sources, which come first in the link, without that one check.
function(vl_webkit_executable target)
  if(VL_SANITIZE AND TARGET ${target})
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()
# Tests that load WebKit run with the leak suppressions of the system libraries it brings along.
set(vl_webkit_lsan ${PROJECT_SOURCE_DIR}/apps/desktop/native/shell/gtk/tests/lsan.supp)
function(vl_webkit_test_env test)
  if(NOT TEST ${test})
    return()
  endif()
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${vl_webkit_lsan}:print_suppressions=0")
endfunction()
