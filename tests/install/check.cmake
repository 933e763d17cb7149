# Installs the engine from a build tree into a fresh prefix and uses it as a
# host outside the tree does: the project in this folder (find_package with a
# version), the host project of the README built from the README's own lines
# (CMake and code), whose output must be what the README shows, and the
# same code built through pkg-config. Then checks
# the soname and that the shared library shows its face and hides the
# platform's internals and the standard library's template copies.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DREADME=... [-DCXX_COMPILER=...]
#         [-DCXX_FLAGS=...] -P tests/install/check.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "failed (${code}): ${ARGN}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The text of the README's first fenced block of Lang.
function(readme_block lang var)
  file(READ "${README}" text)
  string(FIND "${text}" "```${lang}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "the README has no ${lang} block")
  endif()
  string(LENGTH "```${lang}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "```" end)
  string(SUBSTRING "${text}" 0 ${end} text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

set(configure_args -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_PREFIX_PATH=${prefix}")
if(CXX_COMPILER)
  list(APPEND configure_args "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
if(CXX_FLAGS)
  list(APPEND configure_args "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()

run(${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}" -B "${WORK_DIR}/host" ${configure_args})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/host")
run("${WORK_DIR}/host/host" "${WORK_DIR}/host.zel")
if(NOT out MATCHES "error 0x2809 caught" OR NOT out MATCHES "rows 1:first;" OR NOT out MATCHES "helpers ok")
  message(FATAL_ERROR "unexpected output of the host: ${out}")
endif()

# The README's host, as a reader copies it.
set(readme_host "${WORK_DIR}/readme")
readme_block(cmake cmake_lines)
readme_block(cpp code)
file(WRITE "${readme_host}/CMakeLists.txt" "${cmake_lines}")
file(WRITE "${readme_host}/host.cpp" "${code}")
run(${CMAKE_COMMAND} -S "${readme_host}" -B "${readme_host}/build" ${configure_args})
run(${CMAKE_COMMAND} --build "${readme_host}/build")
file(MAKE_DIRECTORY "${readme_host}/run")
execute_process(COMMAND "${readme_host}/build/host" WORKING_DIRECTORY "${readme_host}/run"
                RESULT_VARIABLE code OUTPUT_VARIABLE readme_out ERROR_VARIABLE readme_out)
# It prints what the README shows below it (a line's trailing blanks aside).
readme_block(text readme_shown)
string(REGEX REPLACE " +\n" "\n" readme_got "${readme_out}")
if(NOT code EQUAL 0 OR NOT readme_got STREQUAL readme_shown)
  message(FATAL_ERROR "the README's host failed (${code}) or printed other lines than the README "
                      "shows:\n${readme_out}\nthe README shows:\n${readme_shown}")
endif()

# The same code through pkg-config, without CMake.
file(GLOB pc_dir "${prefix}/lib*/pkgconfig" "${prefix}/lib/*/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(pkg-config --cflags --libs zel15rd5)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
separate_arguments(host_flags UNIX_COMMAND "${CXX_FLAGS}")
if(NOT CXX_COMPILER)
  set(CXX_COMPILER c++)
endif()
run(${CXX_COMPILER} ${host_flags} "${readme_host}/host.cpp" ${pc_flags} -o "${readme_host}/host_pc")
run(pkg-config --variable=libdir zel15rd5)
string(STRIP "${out}" libdir)
file(REMOVE_RECURSE "${readme_host}/run")
file(MAKE_DIRECTORY "${readme_host}/run")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${libdir}" "${readme_host}/host_pc"
                WORKING_DIRECTORY "${readme_host}/run"
                RESULT_VARIABLE code OUTPUT_VARIABLE pc_out ERROR_VARIABLE pc_out)
if(NOT code EQUAL 0 OR NOT pc_out STREQUAL readme_out)
  message(FATAL_ERROR "the host built through pkg-config failed (${code}): ${pc_out}")
endif()

# A host asking for a later major version is refused.
set(later "${WORK_DIR}/later")
file(WRITE "${later}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\nproject(later LANGUAGES CXX)\n"
     "find_package(zel15rd5 2.0 QUIET)\nif(zel15rd5_FOUND)\n  message(FATAL_ERROR found)\nendif()\n")
run(${CMAKE_COMMAND} -S "${later}" -B "${later}/build" ${configure_args})

file(GLOB library "${prefix}/lib*/libzel15rd5.so" "${prefix}/lib/*/libzel15rd5.so")
run(readelf -d ${library})
if(NOT out MATCHES "Library soname: \\[libzel15rd5\\.so\\.1\\]")
  message(FATAL_ERROR "the library's soname is not libzel15rd5.so.1:\n${out}")
endif()
run(nm -D --defined-only -C ${library})
foreach(shown "zel::TDiskMgr::Open()" "zel::ZelDatabaseError(" "vtable for plat::TCollection"
        "zel::TZelQuery::ExecSQL()" "zel::TSecurityManager::AddUser(" "zel::TPrivileges::TPrivileges()"
        "plat::EncodeDate(" "plat::StrToDateTime(" "plat::VarToStr" "plat::FormatSettings")
  string(FIND "${out}" "${shown}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the library does not show ${shown}")
  endif()
endforeach()
foreach(hidden "plat::FileExists(" "plat::Format[" "zel::TCacheMgr::")
  string(FIND "${out}" "${hidden}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the library shows ${hidden}, an internal")
  endif()
endforeach()
# A symbol of namespace std (an instantiation of the standard library's
# templates, or the type information or virtual table of a std class), not
# one of ours that takes a std type.
string(REGEX MATCH "(^|\n)[0-9a-f]+ [A-Za-z] ((typeinfo|typeinfo name|vtable) for )?std::[^\n]*" std_symbol "${out}")
if(std_symbol)
  message(FATAL_ERROR "the library shows a standard-library symbol:${std_symbol}")
endif()
message(STATUS "installed engine found, built against and run: ${readme_out}")
