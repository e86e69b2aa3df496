# The walls between the pieces. Every include names its folder ("host/host.hpp"), and each
# target is given an include root that holds links to just the folders (or files) it may
# use: an include of anything else fails to compile. tests/include_rules checks the same
# rules over the sources, for what a root cannot tell apart.

# ostrel_include_root(TARGET SCOPE ENTRY...): a folder of the build tree with a link to each
# ENTRY of the source tree (a folder such as "node", or a file such as
# "plugin/host_interface.h"), added to TARGET's include directories with SCOPE.
function(ostrel_include_root target scope)
  set(root "${CMAKE_BINARY_DIR}/include-roots/${target}")
  foreach(entry IN LISTS ARGN)
    get_filename_component(parent "${root}/${entry}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(NOT EXISTS "${root}/${entry}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${entry}" "${root}/${entry}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} "${root}")
endfunction()
