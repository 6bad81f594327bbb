# clang in MSVC mode for SK_CLANG_TARGET (i686-pc-windows-msvc or x86_64-pc-windows-msvc),
# linked by lld-link on a machine without the Windows SDK: no C run-time, the caller's own
# entry point, and kernel32's import library (SK_KERNEL32) made by llvm-dlltool.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${SK_CLANG_TARGET})
set(CMAKE_LINKER lld-link)
# Without the SDK's libraries no program links: the compiler's check builds a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-ffreestanding -fno-builtin -fno-stack-protector -mno-stack-arg-probe")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld-link -nostdlib -Wl,/entry:entry,/nodefaultlib")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
