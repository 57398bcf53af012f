# The five dependencies come through pkg-config as PkgConfig::<PREFIX>.
#
# With CORV_STATIC_UPDATER the archives are linked instead of the shared
# objects, with their private dependencies: test programs take them between
# -Bstatic and -Bdynamic (the C library stays shared), and a program marked
# CORV_FULLY_STATIC (the updater) is linked with -static altogether.
set(_corv_system_libraries c m pthread dl rt stdc++ gcc gcc_s)

function(corv_dependency prefix)
  if(NOT CORV_STATIC_UPDATER)
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${ARGN})
    return()
  endif()

  pkg_check_modules(${prefix} REQUIRED ${ARGN})
  set(own "")
  set(system "")
  foreach(lib IN LISTS ${prefix}_STATIC_LIBRARIES)
    if(lib IN_LIST _corv_system_libraries)
      list(APPEND system "${lib}")
    else()
      list(APPEND own "${lib}")
    endif()
  endforeach()

  add_library(PkgConfig::${prefix} INTERFACE IMPORTED GLOBAL)
  target_include_directories(PkgConfig::${prefix} INTERFACE ${${prefix}_STATIC_INCLUDE_DIRS})
  target_compile_options(PkgConfig::${prefix} INTERFACE ${${prefix}_STATIC_CFLAGS_OTHER})
  target_link_directories(PkgConfig::${prefix} INTERFACE ${${prefix}_STATIC_LIBRARY_DIRS})
  set(dynamic_only "$<NOT:$<BOOL:$<TARGET_PROPERTY:CORV_FULLY_STATIC>>>")
  target_link_libraries(PkgConfig::${prefix} INTERFACE
    "$<${dynamic_only}:-Wl,-Bstatic>" ${own} "$<${dynamic_only}:-Wl,-Bdynamic>" ${system})
endfunction()

# Links a program with -static (the appliance runs one self-contained binary).
function(corv_fully_static target)
  set_target_properties(${target} PROPERTIES CORV_FULLY_STATIC ON)
  target_link_options(${target} PRIVATE -static)
endfunction()
