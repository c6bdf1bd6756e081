# Fails when a C++ source of the project is not as clang-format (.clang-format) would write it.
#   cmake -DROOT=<source folder> -DCLANG_FORMAT=<clang-format> -P CheckFormat.cmake
cmake_minimum_required(VERSION 3.25)

set(sources)
foreach(folder encoder host demo examples tests bench fuzz posix)
  file(GLOB_RECURSE found ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.h.in)
  list(APPEND sources ${found})
endforeach()
list(FILTER sources EXCLUDE REGEX "\\.h\\.in$")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Sources not in the project's format (run clang-format -i on them):\n${errors}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources in the project's format")
