# The version resource of the Windows binaries. Every binary carries the project's version
# (project(VERSION a.b.c.d), the fourth field the build number that each release raises) in a
# VERSIONINFO resource compiled by windres.

# The copyright notice of LICENSE (its third line), which every version resource repeats.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../LICENSE SK_COPYRIGHT REGEX "^Copyright ")
set(SK_COPYRIGHT "${SK_COPYRIGHT}; MIT licence")

# setupkit.h states the same version for C callers: configure stops when the two differ.
function(sk_check_header_version header)
  file(STRINGS ${header} sk_lines REGEX "^#define SETUPKIT_VERSION_(MAJOR|MINOR|PATCH|BUILD) ")
  set(sk_fields)
  foreach(field MAJOR MINOR PATCH BUILD)
    set(sk_value "")
    foreach(line IN LISTS sk_lines)
      if(line MATCHES "^#define SETUPKIT_VERSION_${field} +([0-9]+)")
        set(sk_value ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(APPEND sk_fields "${sk_value}")
  endforeach()
  list(JOIN sk_fields "." sk_header_version)
  if(NOT sk_header_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${header} states version ${sk_header_version}, the project ${PROJECT_VERSION}: "
                        "raise both together")
  endif()
endfunction()

# sk_version_resource(TARGET "File description"): adds the VERSIONINFO resource to a Windows
# executable or DLL: FileVersion and ProductVersion (the project's version), FileDescription,
# ProductName, CompanyName (the project's name), LegalCopyright (the MIT licence's notice, as
# LICENSE gives it), OriginalFilename (the file's name) and InternalName (the name without its
# extension). Does nothing in the Linux build.
function(sk_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  enable_language(RC)
  get_target_property(sk_type ${target} TYPE)
  if(sk_type STREQUAL "SHARED_LIBRARY")
    set(sk_filetype 2)   # VFT_DLL
  else()
    set(sk_filetype 1)   # VFT_APP
  endif()
  foreach(field MAJOR MINOR PATCH TWEAK)
    if(PROJECT_VERSION_${field} STREQUAL "")
      set(PROJECT_VERSION_${field} 0)
    endif()
  endforeach()
  set(sk_numbers "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
  set(sk_text "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")
  # 0x40004 = VOS_NT_WINDOWS32; block 040904B0 and Translation 0x409, 1200: US English, UTF-16.
  set(sk_rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc")
  file(GENERATE OUTPUT ${sk_rc} CONTENT
"1 VERSIONINFO
FILEVERSION ${sk_numbers}
PRODUCTVERSION ${sk_numbers}
FILEFLAGSMASK 0x3f
FILEFLAGS 0
FILEOS 0x40004
FILETYPE ${sk_filetype}
FILESUBTYPE 0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"CompanyName\", \"setupkit\"
      VALUE \"FileDescription\", \"${description}\"
      VALUE \"FileVersion\", \"${sk_text}\"
      VALUE \"InternalName\", \"$<TARGET_FILE_BASE_NAME:${target}>\"
      VALUE \"LegalCopyright\", \"${SK_COPYRIGHT}\"
      VALUE \"OriginalFilename\", \"$<TARGET_FILE_NAME:${target}>\"
      VALUE \"ProductName\", \"setupkit\"
      VALUE \"ProductVersion\", \"${sk_text}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
  set_source_files_properties(${sk_rc} PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${sk_rc})
endfunction()
