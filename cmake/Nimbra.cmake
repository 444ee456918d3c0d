# The runtime tree (AppPath) that programs and data files are laid out in.
set(NIMBRA_APP_DIR ${CMAKE_BINARY_DIR}/app)
# Where cmake --install puts the same tree. Only what the two functions below
# lay out is installed, never what a program wrote into build/app/ while it
# ran (an account database, a diary, run lists).
set(NIMBRA_INSTALL_TREE ${CMAKE_INSTALL_LIBDIR}/nimbra)

# The folder below the runtime tree, and below the installed tree.
function(nimbra_runtime_folder out_dir out_install subdir)
  if(subdir)
    set(${out_dir} ${NIMBRA_APP_DIR}/${subdir} PARENT_SCOPE)
    set(${out_install} ${NIMBRA_INSTALL_TREE}/${subdir} PARENT_SCOPE)
  else()
    set(${out_dir} ${NIMBRA_APP_DIR} PARENT_SCOPE)
    set(${out_install} ${NIMBRA_INSTALL_TREE} PARENT_SCOPE)
  endif()
endfunction()

# Places a program at its fixed spot inside the runtime tree, e.g.
#   nimbra_runtime_program(Gatehand "DurevivozAVE/CGI" "Gatehand.exe")
function(nimbra_runtime_program target subdir)
  nimbra_runtime_folder(dir install_dir "${subdir}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  if(ARGC GREATER 2)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARGV2})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${install_dir})
endfunction()

# Copies data files into the runtime tree at build time, e.g.
#   nimbra_runtime_files(site "WEBServer/system" index.htm LOGO.gif)
function(nimbra_runtime_files name subdir)
  nimbra_runtime_folder(dir install_dir "${subdir}")
  set(outputs)
  set(sources)
  foreach(file IN LISTS ARGN)
    get_filename_component(base ${file} NAME)
    set(out ${dir}/${base})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/${file} ${out}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file}
      VERBATIM)
    list(APPEND outputs ${out})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${outputs})
  install(FILES ${sources} DESTINATION ${install_dir})
endfunction()

# Links a program statically where the build allows it (NIMBRA_LINK_WHOLE,
# no sanitizer, and the static archives of libsodium and SQLite at hand), for
# programs that start once per request. platform and apiloft link those
# libraries privately; for a program with NIMBRA_STATIC set they hand over the
# archive instead of the shared library, which a static link cannot take.
# The Debian package turns it off: there every program uses the shared
# libraries, so their security updates reach it.
function(nimbra_link_whole target)
  if(NIMBRA_LINK_WHOLE AND NOT NIMBRA_SANITIZE AND NOT NIMBRA_FUZZ AND NIMBRA_SODIUM_ARCHIVE AND NIMBRA_SQLITE_ARCHIVE)
    set_target_properties(${target} PROPERTIES NIMBRA_STATIC ON)
    target_link_options(${target} PRIVATE -static -Wl,--gc-sections)
  endif()
endfunction()

# Installs what a CGI program or driver written in C++ links to take part in
# the exchange: archives in lib/nimbra-joints/, headers in include/nimbra/.
function(nimbra_install_joint_libraries)
  install(TARGETS ${ARGN}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/nimbra-joints
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nimbra)
endfunction()

# A joint: its class in one source file and one installed header, over the
# exchange code both joints share (jointtext).
function(nimbra_joint target source header)
  add_library(${target} STATIC ${source})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
  target_link_libraries(${target} PUBLIC jointtext)
  set_target_properties(${target} PROPERTIES PUBLIC_HEADER ${header})
  nimbra_install_joint_libraries(${target})
endfunction()

# The sources and include folders of a target made of several folders, e.g.
#   nimbra_folder_sources(server_sources server_include_dirs . serving request)
function(nimbra_folder_sources sources_var include_dirs_var)
  set(sources)
  set(include_dirs)
  foreach(folder IN LISTS ARGN)
    file(GLOB folder_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${folder_sources})
    list(APPEND include_dirs ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${include_dirs_var} ${include_dirs} PARENT_SCOPE)
endfunction()
