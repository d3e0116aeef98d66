# Fails when a test double defines an entry that the real library defines:
# a program linking both would get one or the other by link order.
#   cmake -DNM=<nm> -DREAL=<archive> -DDOUBLES=<archive>|<archive>... -P own_symbols.cmake
# Weak definitions (inline functions, templates) are shared by design and
# not compared.
cmake_minimum_required(VERSION 3.20)

function(strong_symbols archive out)
  execute_process(COMMAND ${NM} --defined-only -g ${archive} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${archive}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [TDBRGS] [^\n]+" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+ [TDBRGS] " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

strong_symbols(${REAL} real)
list(LENGTH real count)
if(count EQUAL 0)
  message(FATAL_ERROR "no entries found in ${REAL}")
endif()
string(REPLACE "|" ";" doubles "${DOUBLES}")
set(clashes)
foreach(double IN LISTS doubles)
  strong_symbols(${double} defined)
  foreach(name IN LISTS defined)
    if(name IN_LIST real)
      get_filename_component(file ${double} NAME)
      list(APPEND clashes "${file}: ${name}")
    endif()
  endforeach()
endforeach()
if(clashes)
  list(JOIN clashes "\n  " text)
  message(FATAL_ERROR "doubles define entries of ${REAL}:\n  ${text}")
endif()
message(STATUS "${count} entries of ${REAL}, none defined by a double")
