# The runtime tree (AppPath) that programs and data files are laid out in.
set(NIMBRA_APP_DIR ${CMAKE_BINARY_DIR}/app)

# Places a program at its fixed spot inside the runtime tree, e.g.
#   nimbra_runtime_program(Gatehand "DurevivozAVE/CGI" "Gatehand.exe")
function(nimbra_runtime_program target subdir)
  set(dir ${NIMBRA_APP_DIR})
  if(subdir)
    set(dir ${NIMBRA_APP_DIR}/${subdir})
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  if(ARGC GREATER 2)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARGV2})
  endif()
endfunction()

# Copies data files into the runtime tree at build time, e.g.
#   nimbra_runtime_files(site "WEBServer/system" index.htm LOGO.gif)
function(nimbra_runtime_files name subdir)
  set(outputs)
  foreach(file IN LISTS ARGN)
    get_filename_component(base ${file} NAME)
    set(out ${NIMBRA_APP_DIR}/${subdir}/${base})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${NIMBRA_APP_DIR}/${subdir}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/${file} ${out}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file}
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${outputs})
endfunction()
