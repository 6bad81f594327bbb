# What a Windows tree puts into the release (cmake --install, by component), and the CPack
# configurations that scripts/release runs over both trees. Each tree installs its own binaries
# under x86/ or x64/ and its import libraries under lib/x86/ or lib/x64/; the 32-bit tree, the
# product's, also installs what both widths share (header, .def, Inno Setup include, examples,
# documentation) and writes the CPack configurations, which name the 64-bit tree beside it.
#
# Three zips:
#   setupkit-<version>-windows.zip   the components of the property SK_RELEASE_WINDOWS, in one
#                                    folder setupkit-<version>/
#   nsSetupKit-<version>-nsis.zip    the components of the property SK_RELEASE_NSIS, laid out
#                                    like NSIS's own folder (no folder of its own)
#   setupkit-<version>-symbols.zip   the component symbols: the PDB of every shipped binary,
#                                    in setupkit-<version>-symbols/, each at its binary's path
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
set_property(GLOBAL APPEND PROPERTY SK_RELEASE_SYMBOLS symbols)

# Byte-identical rebuilds. ld takes the PE header's time stamp from SOURCE_DATE_EPOCH; every
# link of this tree gets SK_SOURCE_DATE_EPOCH, by default the time of the commit it is first
# configured at (or SOURCE_DATE_EPOCH when it is set then). The scripts' builds set it to the
# commit checked out (sk_configure in scripts/setup.sh), and the zips take the same time
# (sk_release). The debug directory's GUID is a hash of the binary, so it is fixed with it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(sk_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE sk_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT sk_epoch MATCHES "^[0-9]+$")
  set(sk_epoch 0)
endif()
set(SK_SOURCE_DATE_EPOCH ${sk_epoch} CACHE STRING "the PE time stamp of every binary (seconds since 1970)")
foreach(lang C CXX)
  set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SK_SOURCE_DATE_EPOCH})
endforeach()

# The PDBs. Beside the PE time stamp, ld 2.40 writes into a PDB the time of the link, from the
# clock (time(), not SOURCE_DATE_EPOCH: the info stream's signature), and, in the symbols of
# its module "* Linker *", its working folder and the PDB's path, both absolute, and the path
# of every input archive made absolute (CMake's objects.a of each target). So a PDB's link
# runs with the clock stopped at SK_SOURCE_DATE_EPOCH (faketime) and with the clone seen at
# /setupkit (proot binds it there, for the link alone), whatever folder it lies in. The binary
# comes out as before. A tree outside the clone is itself bound at /setupkit. (A path of one
# level: proot 5.1 makes up the missing folders above a deeper one for each instance, and
# links running side by side then lose their folder and fail to write their files.)
find_program(SK_FAKETIME faketime REQUIRED DOC "faketime (Debian package faketime)")
find_program(SK_PROOT proot REQUIRED DOC "proot (Debian package proot)")
file(RELATIVE_PATH sk_tree ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
if(sk_tree MATCHES "^\\.\\.(/|$)")
  set(SK_PDB_BOUND ${CMAKE_BINARY_DIR})
  set(SK_PDB_TREE /setupkit)
else()
  set(SK_PDB_BOUND ${PROJECT_SOURCE_DIR})
  set(SK_PDB_TREE /setupkit/${sk_tree})
endif()
# proot traces the link (ptrace): where the machine forbids that, the links go without it and
# the PDBs name the build folder.
execute_process(COMMAND ${SK_PROOT} -b ${SK_PDB_BOUND}:/setupkit -w ${SK_PDB_TREE} true
                RESULT_VARIABLE SK_PDB_PROOT_RESULT OUTPUT_QUIET ERROR_VARIABLE sk_proot_error)
if(NOT SK_PDB_PROOT_RESULT EQUAL 0)
  message(WARNING "proot does not run here (${SK_PDB_PROOT_RESULT}: ${sk_proot_error}): the PDBs will name the build folder")
endif()

# sk_pdb(TARGET FOLDER): the binary's PDB, written by ld beside the link as FOLDER/NAME.pdb
# (FOLDER the binary's folder in its zip), the name that the binary's debug directory gives,
# and installed at that path into the symbols zip.
function(sk_pdb target folder)
  get_target_property(sk_dir ${target} BINARY_DIR)
  get_target_property(sk_name ${target} OUTPUT_NAME)
  if(NOT sk_name)
    set(sk_name ${target})
  endif()
  file(MAKE_DIRECTORY ${sk_dir}/${folder})
  set_property(TARGET ${target} APPEND PROPERTY LINK_OPTIONS -Wl,--pdb=${folder}/${sk_name}.pdb)
  # The link in the target's folder as the bound tree shows it, at the commit's time (in UTC,
  # read as seconds).
  set(sk_bound)
  if(SK_PDB_PROOT_RESULT EQUAL 0)
    file(RELATIVE_PATH sk_folder ${CMAKE_BINARY_DIR} ${sk_dir})
    set(sk_bound ${SK_PROOT} -b ${SK_PDB_BOUND}:/setupkit -w ${SK_PDB_TREE}/${sk_folder})
  endif()
  foreach(lang C CXX)
    set_property(TARGET ${target} PROPERTY ${lang}_LINKER_LAUNCHER
      ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SK_SOURCE_DATE_EPOCH} TZ=UTC FAKETIME_FMT=%s
      ${sk_bound} ${SK_FAKETIME} -f ${SK_SOURCE_DATE_EPOCH})
  endforeach()
  install(FILES ${sk_dir}/${folder}/${sk_name}.pdb DESTINATION ${folder} COMPONENT symbols)
endfunction()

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
  foreach(target setupkit sysedition skcall)
    sk_pdb(${target} ${SK_ARCH})
  endforeach()
  sk_pdb(setupkitca msi/${SK_ARCH})
  install(FILES ${sk_msvc_lib} $<TARGET_LINKER_FILE:setupkit>
          DESTINATION lib/${SK_ARCH} COMPONENT libraries)
  foreach(flavour IN LISTS SK_NSIS_FLAVOURS)
    install(PROGRAMS $<TARGET_FILE:nsSetupKit-${flavour}> DESTINATION Plugins/${flavour} COMPONENT nsis)
    sk_pdb(nsSetupKit-${flavour} Plugins/${flavour})
  endforeach()

  # The CMake package and the pkg-config files (lib/cmake/setupkit, lib/<arch>/pkgconfig).
  include(CMakePackageConfigHelpers)
  set(sk_package ${CMAKE_BINARY_DIR}/package)
  # One package for both widths: the configuration picks the width, so the version file
  # accepts a consumer of either.
  write_basic_package_version_file(${sk_package}/setupkitConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  set(SK_PC_ARCH ${SK_ARCH})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/setupkit.pc.in ${sk_package}/setupkit.pc @ONLY)
  install(FILES ${sk_package}/setupkit.pc DESTINATION lib/${SK_ARCH}/pkgconfig COMPONENT libraries)

  if(SK_ARCH STREQUAL "x86")
    install(FILES setupkit/include/setupkit.h DESTINATION include COMPONENT sdk)
    install(FILES cmake/setupkitConfig.cmake ${sk_package}/setupkitConfigVersion.cmake
            DESTINATION lib/cmake/setupkit COMPONENT sdk)
    install(FILES nsis/setupkit.nsh DESTINATION nsis COMPONENT sdk)
    install(FILES setupkit/setupkit.def DESTINATION . COMPONENT sdk)
    install(FILES inno/setupkit.iss DESTINATION inno COMPONENT sdk)
    install(FILES examples/nsis/setupkit-demo.nsi DESTINATION examples/nsis COMPONENT examples)
    install(FILES examples/inno/setupkit-demo.iss DESTINATION examples/inno COMPONENT examples)
    # Each zip's guide (docs/) as its README.md, and the calling contract of the repository's README
    # (from its first section of the contract to the build's) as REFERENCE.md beside it.
    file(READ README.md sk_readme)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS README.md)
    string(FIND "${sk_readme}" "\n## Calling setupkit.dll\n" sk_from)
    string(FIND "${sk_readme}" "\n## Building and testing\n" sk_to)
    if(sk_from LESS 0 OR sk_to LESS sk_from)
      message(FATAL_ERROR "README.md: the sections of the contract are not found")
    endif()
    math(EXPR sk_length "${sk_to} - ${sk_from}")
    string(SUBSTRING "${sk_readme}" ${sk_from} ${sk_length} sk_contract)
    file(WRITE ${CMAKE_BINARY_DIR}/release/REFERENCE.md
"# setupkit ${PROJECT_VERSION}: the calling contract

The contract of every kind of caller, as the project's README states it. Paths under
`tests/` and `build/` there are the source tree's, not the release's.
${sk_contract}")
    install(FILES LICENSE CHANGELOG.md ${CMAKE_BINARY_DIR}/release/REFERENCE.md DESTINATION . COMPONENT docs)
    configure_file(docs/guide.md ${CMAKE_BINARY_DIR}/release/windows/README.md @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/release/windows/README.md DESTINATION . COMPONENT docs)

    install(FILES nsplugin/nsSetupKit.nsh DESTINATION Include COMPONENT nsis)
    install(FILES examples/nsis-plugin/nsSetupKit-demo.nsi DESTINATION Examples/nsSetupKit COMPONENT nsis)
    install(FILES LICENSE CHANGELOG.md ${CMAKE_BINARY_DIR}/release/REFERENCE.md
            DESTINATION Docs/nsSetupKit COMPONENT nsis)
    configure_file(docs/nsSetupKit.md ${CMAKE_BINARY_DIR}/release/nsis/README.md @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/release/nsis/README.md DESTINATION Docs/nsSetupKit COMPONENT nsis)

    set(SK_RELEASE_X64_TREE ${PROJECT_SOURCE_DIR}/build/windows-x64 CACHE PATH
        "the 64-bit Windows tree whose files the release takes beside this tree's")
  endif()
  sk_release_configs()
endfunction()

# The CPack configurations of the three zips (32-bit tree only).
function(sk_release_configs)
  if(NOT SK_ARCH STREQUAL "x86")
    return()
  endif()
  foreach(zip windows nsis symbols)
    if(zip STREQUAL "windows")
      get_property(sk_components GLOBAL PROPERTY SK_RELEASE_WINDOWS)
      set(SK_ZIP_NAME setupkit-${PROJECT_VERSION}-windows)
      set(sk_folder /setupkit-${PROJECT_VERSION})
    elseif(zip STREQUAL "nsis")
      get_property(sk_components GLOBAL PROPERTY SK_RELEASE_NSIS)
      set(SK_ZIP_NAME nsSetupKit-${PROJECT_VERSION}-nsis)
      set(sk_folder /)
    else()
      get_property(sk_components GLOBAL PROPERTY SK_RELEASE_SYMBOLS)
      set(SK_ZIP_NAME setupkit-${PROJECT_VERSION}-symbols)
      set(sk_folder /setupkit-${PROJECT_VERSION}-symbols)
    endif()
    # One entry per tree and component: TREE;PROJECT;COMPONENT;FOLDER (the folder in the zip)
    set(SK_PROJECTS "")
    foreach(tree ${CMAKE_BINARY_DIR} ${SK_RELEASE_X64_TREE})
      foreach(component IN LISTS sk_components)
        list(APPEND SK_PROJECTS ${tree} ${PROJECT_NAME} ${component} ${sk_folder})
      endforeach()
    endforeach()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/release-cpack.cmake.in
                   ${CMAKE_BINARY_DIR}/release/${zip}.cpack.cmake @ONLY)
  endforeach()
endfunction()
