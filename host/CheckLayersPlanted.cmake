# Plants each kind of fault that CheckLayers.cmake must find in a copy of the host tree, one at a
# time, and fails unless the check passes on the clean copy and stops on every planted one.
#   cmake -DROOT=<host folder> -DWORK=<scratch folder> -P CheckLayersPlanted.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${ROOT}/ DESTINATION ${WORK}/host)
set(tree ${WORK}/host)

function(run_check out_result out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -P ${ROOT}/CheckLayers.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${output}" PARENT_SCOPE)
endfunction()

run_check(result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The check fails on an untouched copy of the tree:\n${text}")
endif()

# Each case: the file, the line planted at its end, and what the check must say of it.
set(cases
  "base/Text.cpp|#include \"SysOption.h\"|base includes settings"
  "intake/Connection.cpp|#include \"Headless.h\"|intake includes app"
  "police/PoliceUnit.cpp|#include \"Option.h\"|police includes doorlock"
  "member/MemberUnit.cpp|#include \"PoliceUnit.h\"|member includes police"
  "doorlock/store/RecordStore.cpp|#include \"BaseDoorlock.h\"|doorlock/store includes doorlock"
  "doorlock/Option.cpp|#include <QString>|Qt outside the console"
  "app/Startup.cpp|#include \"MainForm.h\"|app includes console"
  "console/MainForm.cpp|#include \"main.h\"|console includes main"
  "app/Paths.h|#include <QtCore/QDir>|Qt outside the console"
  "extra/Stray.cpp|int Stray = 0|no floor of the host"
  "intake/Unlisted.cpp|int Unlisted = 0|not named in intake/CMakeLists.txt"
  "settings/Consts.h|#pragma once|is on base already")
set(missed)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  set(path ${tree}/${file})
  set(kept)
  if(EXISTS ${path})
    file(READ ${path} kept)
  endif()
  # main/main.h stands in for a header of the top floor.
  file(WRITE ${tree}/main/main.h "#pragma once\n")
  get_filename_component(folder ${path} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(APPEND ${path} "\n${line}\n")
  run_check(result text)
  if(result EQUAL 0 OR NOT text MATCHES "${expected}")
    list(APPEND missed "${file}: ${line} (expected \"${expected}\")\n${text}")
  endif()
  if(kept STREQUAL "")
    file(REMOVE ${path})
  else()
    file(WRITE ${path} "${kept}")
  endif()
  file(REMOVE ${tree}/main/main.h)
endforeach()
file(REMOVE_RECURSE ${WORK})
if(missed)
  list(JOIN missed "\n  " text)
  message(FATAL_ERROR "The layer check let planted faults through:\n  ${text}")
endif()
list(LENGTH cases count)
message(STATUS "The layer check stopped on each of ${count} planted faults")
