# Signs every binary of a release zip in CPack's staging folder, before the zip is made
# (CPACK_PRE_BUILD_SCRIPTS of cmake/release-cpack.cmake.in). scripts/release --sign sets
#   SK_SIGN_PFX        the certificate and key (PKCS#12)
#   SK_SIGN_PASSWORD   its password, handed to osslsigncode on its standard input
#   SK_SIGN_TIMESTAMP  a time-stamp server's URL, or empty for none
# Without SK_SIGN_PFX nothing is signed.
if(NOT DEFINED ENV{SK_SIGN_PFX} OR "$ENV{SK_SIGN_PFX}" STREQUAL "")
  return()
endif()
find_program(SK_OSSLSIGNCODE osslsigncode REQUIRED)
file(GLOB_RECURSE sk_binaries LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_DIRECTORY}/*.dll" "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
list(SORT sk_binaries)
set(sk_timestamp)
if(NOT "$ENV{SK_SIGN_TIMESTAMP}" STREQUAL "")
  set(sk_timestamp -ts "$ENV{SK_SIGN_TIMESTAMP}")
endif()
foreach(binary IN LISTS sk_binaries)
  file(REMOVE "${binary}.signed")
  # The password goes from the environment through a pipe, never onto a command line.
  execute_process(COMMAND sh -c "printf %s \"$SK_SIGN_PASSWORD\""
                  COMMAND ${SK_OSSLSIGNCODE} sign -pkcs12 "$ENV{SK_SIGN_PFX}" -readpass -
                          -h sha256 ${sk_timestamp} -in "${binary}" -out "${binary}.signed"
                  RESULTS_VARIABLE sk_results OUTPUT_VARIABLE sk_output ERROR_VARIABLE sk_output)
  if(NOT sk_results STREQUAL "0;0")
    message(FATAL_ERROR "osslsigncode could not sign ${binary}: ${sk_output}")
  endif()
  file(RENAME "${binary}.signed" "${binary}")
  message(STATUS "signed ${binary}")
endforeach()
