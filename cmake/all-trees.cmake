# The configure preset "all": no build of its own, but the folder above every tree (build/),
# whose CTestTestfile.cmake names each tree's folder, so that one CTest run (the test preset
# "all", scripts/test) takes the tests of every tree at once. The trees are the configure
# presets of CMakePresets.json and the release tests' tree (build/release-tests, which
# scripts/test configures from tests/release); a tree not built yet is passed over.
project(setupkit_all_trees NONE)
enable_testing()
file(READ ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json sk_presets)
string(JSON sk_count LENGTH "${sk_presets}" configurePresets)
math(EXPR sk_last "${sk_count} - 1")
set(sk_subdirs "")
foreach(i RANGE ${sk_last})
  string(JSON sk_name GET "${sk_presets}" configurePresets ${i} name)
  string(JSON sk_hidden ERROR_VARIABLE sk_no_hidden GET "${sk_presets}" configurePresets ${i} hidden)
  if(NOT sk_name STREQUAL "all" AND NOT sk_hidden)
    string(APPEND sk_subdirs " \"${sk_name}\"")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/trees.cmake "subdirs(${sk_subdirs} \"release-tests\")\n")
set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/trees.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json)
