# The C++ examples of a Markdown document as programs: each block fenced
# ```cpp is a whole program, built against the shared library only (as a
# host builds it), and run as a test in a folder of its own. The first block
# fenced ```output after it, before the next program, is what it must print.
# Files ending in .zel left in the folder must pass the integrity checker.
#   zel_doc_examples(<document> <name>)
function(zel_doc_examples doc name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${doc})
  file(READ ${doc} text)
  set(open_cpp "```cpp\n")
  set(open_output "```output\n")
  string(LENGTH "${open_cpp}" cpp_skip)
  string(LENGTH "${open_output}" output_skip)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/doc_examples)
  set(n 0)
  while(TRUE)
    string(FIND "${text}" "${open_cpp}" start)
    if(start EQUAL -1)
      break()
    endif()
    math(EXPR n "${n} + 1")
    math(EXPR start "${start} + ${cpp_skip}")
    string(SUBSTRING "${text}" ${start} -1 text)
    string(FIND "${text}" "\n```" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "${doc}: C++ example ${n} is not closed")
    endif()
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" 0 ${end} code)
    string(SUBSTRING "${text}" ${end} -1 text)
    # The expected output: the next output block, unless a program comes first.
    string(FIND "${text}" "${open_output}" output_at)
    string(FIND "${text}" "${open_cpp}" next_at)
    set(expected "")
    set(has_expected FALSE)
    if(NOT output_at EQUAL -1 AND (next_at EQUAL -1 OR output_at LESS next_at))
      math(EXPR output_at "${output_at} + ${output_skip}")
      string(SUBSTRING "${text}" ${output_at} -1 rest)
      string(FIND "${rest}" "\n```" output_end)
      math(EXPR output_end "${output_end} + 1")
      string(SUBSTRING "${rest}" 0 ${output_end} expected)
      set(has_expected TRUE)
    endif()
    set(target ${name}_example_${n})
    # Written only when changed, so that an edit of the prose rebuilds nothing.
    file(WRITE ${out_dir}/${target}.cpp.new "${code}")
    configure_file(${out_dir}/${target}.cpp.new ${out_dir}/${target}.cpp COPYONLY)
    file(WRITE ${out_dir}/${target}.out.new "${expected}")
    configure_file(${out_dir}/${target}.out.new ${out_dir}/${target}.out COPYONLY)
    add_executable(${target} ${out_dir}/${target}.cpp)
    target_link_libraries(${target} PRIVATE zel15rd5)
    add_test(NAME doc_${target}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}>
              -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/doc_examples/${target}.run
              -DEXPECTED=${out_dir}/${target}.out -DHAS_EXPECTED=${has_expected}
              -DCHECKER=$<TARGET_FILE:zel_doc_file_check>
              -P ${CMAKE_CURRENT_SOURCE_DIR}/doc/RunExample.cmake)
  endwhile()
  if(n EQUAL 0)
    message(FATAL_ERROR "${doc} has no C++ example")
  endif()
endfunction()
