# What both mingw-w64 cross builds share; the toolchain files set SK_MINGW_PREFIX first.
# The win32 thread model's compilers come first: no pthread DLL at run time.
set(CMAKE_SYSTEM_NAME Windows)
find_program(CMAKE_C_COMPILER NAMES ${SK_MINGW_PREFIX}-gcc-win32 ${SK_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${SK_MINGW_PREFIX}-g++-win32 ${SK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${SK_MINGW_PREFIX}-windres REQUIRED)
find_program(SK_OBJDUMP NAMES ${SK_MINGW_PREFIX}-objdump REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${SK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
