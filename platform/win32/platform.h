// The product platform: the system's own headers for the Windows and C run-time calls that
// the modules use. The development build has its own header of the same name.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <cpuid.h>

// 1 when the processor runs SSE2, else 0: every x86-64 does, and an x86 tells by cpuid
// (leaf 1, EDX bit 26). A test build of the library (SK_SCAN_PORTABLE) answers 0, so that
// its scans take their portable forms.
static inline int ProcessorHasSse2(void)
{
    unsigned int eax, ebx, ecx, edx;

#ifdef SK_SCAN_PORTABLE
    return 0;
#endif
    if (sizeof(void*) == 8)
        return 1;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    return (edx >> 26) & 1;
}
