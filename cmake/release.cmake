# What a Windows tree puts into the release (cmake --install, by component), and the CPack
# configurations that scripts/release runs over both trees. Each tree installs its own binaries
# under x86/ or x64/ and its import libraries under lib/x86/ or lib/x64/; the 32-bit tree, the
# product's, also installs what both widths share (header, .def, Inno Setup include, examples,
# documentation) and writes the CPack configurations, which name the 64-bit tree beside it.
#
# Two zips:
#   setupkit-<version>-windows.zip   the components of the property SK_RELEASE_WINDOWS
#   nsSetupKit-<version>-nsis.zip    the components of the property SK_RELEASE_NSIS
# A folder that ships more adds its install rules under a component of its own and appends
# that component to the property, e.g.
#   set_property(GLOBAL APPEND PROPERTY SK_RELEASE_WINDOWS mycomponent)
# (and the files to tests/release/listing.py, the list of what the zips hold).

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(SK_ARCH x64)
  set(sk_dlltool_machine i386:x86-64)
else()
  set(SK_ARCH x86)
  set(sk_dlltool_machine i386)
endif()

set_property(GLOBAL APPEND PROPERTY SK_RELEASE_WINDOWS binaries libraries sdk examples docs)
set_property(GLOBAL APPEND PROPERTY SK_RELEASE_NSIS nsis)

# sk_release(): the release's install rules of this tree and (32-bit tree) the CPack
# configurations of the two zips, written into this tree's release/ folder. Called at the end
# of the top-level CMakeLists.txt, once every folder has added its targets and components.
function(sk_release)
  # The import library for MSVC callers, in the MSVC format, from the export definition. In the
  # 32-bit one the decorated name of a cdecl function (_CountDir) binds to the plain export.
  find_program(SK_DLLTOOL llvm-dlltool REQUIRED DOC "llvm-dlltool (Debian package llvm)")
  set(sk_msvc_lib ${CMAKE_BINARY_DIR}/lib/setupkit.lib)
  add_custom_command(OUTPUT ${sk_msvc_lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${SK_DLLTOOL} -m ${sk_dlltool_machine} -d ${PROJECT_SOURCE_DIR}/setupkit/setupkit.def
            -l ${sk_msvc_lib}
    DEPENDS ${PROJECT_SOURCE_DIR}/setupkit/setupkit.def
    COMMENT "Making the MSVC import library setupkit.lib (${SK_ARCH})"
    VERBATIM)
  add_custom_target(setupkit_msvc_lib ALL DEPENDS ${sk_msvc_lib})

  # The NSIS header beside the tree's Plugins folder, as in NSIS's own folder: a script given
  # the tree's Plugins folder finds the header in ../Include.
  configure_file(${PROJECT_SOURCE_DIR}/nsplugin/nsSetupKit.nsh ${CMAKE_BINARY_DIR}/Include/nsSetupKit.nsh
                 COPYONLY)

  install(PROGRAMS $<TARGET_FILE:setupkit> $<TARGET_FILE:sysedition> $<TARGET_FILE:skcall>
          DESTINATION ${SK_ARCH} COMPONENT binaries)
  install(FILES ${sk_msvc_lib} $<TARGET_LINKER_FILE:setupkit>
          DESTINATION lib/${SK_ARCH} COMPONENT libraries)
  foreach(flavour IN LISTS SK_NSIS_FLAVOURS)
    install(PROGRAMS $<TARGET_FILE:nsSetupKit-${flavour}> DESTINATION Plugins/${flavour} COMPONENT nsis)
  endforeach()

  if(SK_ARCH STREQUAL "x86")
    install(FILES setupkit/include/setupkit.h DESTINATION include COMPONENT sdk)
    install(FILES setupkit/setupkit.def DESTINATION . COMPONENT sdk)
    install(FILES inno/setupkit.iss DESTINATION inno COMPONENT sdk)
    install(FILES examples/nsis/setupkit-demo.nsi DESTINATION examples/nsis COMPONENT examples)
    install(FILES examples/inno/setupkit-demo.iss DESTINATION examples/inno COMPONENT examples)
    install(FILES README.md CHANGELOG.md DESTINATION . COMPONENT docs)

    install(FILES nsplugin/nsSetupKit.nsh DESTINATION Include COMPONENT nsis)
    install(FILES examples/nsis-plugin/nsSetupKit-demo.nsi DESTINATION Examples/nsSetupKit COMPONENT nsis)
    install(FILES README.md CHANGELOG.md DESTINATION Docs/nsSetupKit COMPONENT nsis)

    set(SK_RELEASE_X64_TREE ${PROJECT_SOURCE_DIR}/build/windows-x64 CACHE PATH
        "the 64-bit Windows tree whose files the release takes beside this tree's")
  endif()
  sk_release_configs()
endfunction()

# The CPack configurations of the two zips (32-bit tree only).
function(sk_release_configs)
  if(NOT SK_ARCH STREQUAL "x86")
    return()
  endif()
  foreach(zip windows nsis)
    if(zip STREQUAL "windows")
      get_property(sk_components GLOBAL PROPERTY SK_RELEASE_WINDOWS)
      set(SK_ZIP_NAME setupkit-${PROJECT_VERSION}-windows)
    else()
      get_property(sk_components GLOBAL PROPERTY SK_RELEASE_NSIS)
      set(SK_ZIP_NAME nsSetupKit-${PROJECT_VERSION}-nsis)
    endif()
    # One entry per tree and component: TREE;PROJECT;COMPONENT;/
    set(SK_PROJECTS "")
    foreach(tree ${CMAKE_BINARY_DIR} ${SK_RELEASE_X64_TREE})
      foreach(component IN LISTS sk_components)
        list(APPEND SK_PROJECTS ${tree} ${PROJECT_NAME} ${component} /)
      endforeach()
    endforeach()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/release-cpack.cmake.in
                   ${CMAKE_BINARY_DIR}/release/${zip}.cpack.cmake @ONLY)
  endforeach()
endfunction()
