# mingw-w64 for SK_MINGW_PREFIX (i686-w64-mingw32 or x86_64-w64-mingw32), the caller built
# freestanding with its own entry point (SK_ENTRY: _entry on 32-bit, entry on 64-bit).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${SK_MINGW_PREFIX}-gcc)
# The caller has no C run-time: the compiler's check builds a library, not a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-ffreestanding -fno-builtin -fno-stack-protector -mno-stack-arg-probe")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -e ${SK_ENTRY}")
set(CMAKE_C_STANDARD_LIBRARIES "-lkernel32" CACHE STRING "")
