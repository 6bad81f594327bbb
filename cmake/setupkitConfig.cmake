# The CMake package of the setupkit release: with the unpacked release folder in
# CMAKE_PREFIX_PATH (or setupkit_DIR at this folder),
#
#   find_package(setupkit 1.1 CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE setupkit::setupkit)
#
# gives the imported target setupkit::setupkit: the DLL of the consumer's width (x86/ or x64/
# setupkit.dll, by CMAKE_SIZEOF_VOID_P), its import library for the consumer's linker
# (lib/<width>/setupkit.lib for MSVC-style links: MSVC, clang-cl, clang for *-windows-msvc;
# lib/<width>/libsetupkit.dll.a for mingw-w64) and include/setupkit.h. The package copies
# nothing: $<TARGET_FILE:setupkit::setupkit> (or $<TARGET_RUNTIME_DLLS:app>) names the DLL to
# put beside the program. setupkit_ARCH says which width was taken.

get_filename_component(_setupkit_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(setupkit_ARCH x64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(setupkit_ARCH x86)
else()
  set(setupkit_FOUND FALSE)
  set(setupkit_NOT_FOUND_MESSAGE
      "setupkit needs the width of the consumer's compiler: enable C or CXX before find_package")
  return()
endif()

if(MSVC OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
  set(_setupkit_implib "${_setupkit_root}/lib/${setupkit_ARCH}/setupkit.lib")
else()
  set(_setupkit_implib "${_setupkit_root}/lib/${setupkit_ARCH}/libsetupkit.dll.a")
endif()

if(NOT TARGET setupkit::setupkit)
  add_library(setupkit::setupkit SHARED IMPORTED)
  set_target_properties(setupkit::setupkit PROPERTIES
    IMPORTED_LOCATION "${_setupkit_root}/${setupkit_ARCH}/setupkit.dll"
    IMPORTED_IMPLIB "${_setupkit_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_setupkit_root}/include")
endif()
unset(_setupkit_implib)
unset(_setupkit_root)
