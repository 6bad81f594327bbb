// The product platform: the system's own headers for the Windows and C run-time calls that
// the modules use. The development build has its own header of the same name.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <cpuid.h>

// 1 when SSE2 can run here, else 0: every x86-64 system does. An x86 needs both the
// processor (cpuid leaf 1, EDX bit 26) and a system that saves the SSE registers on a task
// switch, which 95, NT 4 and the first 98 do not: the system says so through
// IsProcessorFeaturePresent (PF_XMMI64_INSTRUCTIONS_AVAILABLE, 10), looked up at run time
// because 95 has no such call, and a system without it, or without the feature's answer,
// takes the portable scans. A test build of the library (SK_SCAN_PORTABLE) answers 0, so
// that its scans take their portable forms.
static inline int ProcessorHasSse2(void)
{
    typedef BOOL(WINAPI * FeatureQuery)(DWORD);
    unsigned int eax, ebx, ecx, edx;
    HMODULE hKernel;
    FeatureQuery pfnFeature;

#ifdef SK_SCAN_PORTABLE
    return 0;
#endif
    if (sizeof(void*) == 8)
        return 1;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !((edx >> 26) & 1))
        return 0;
    hKernel = GetModuleHandleA("kernel32.dll");
    if (hKernel == NULL)
        return 0;
    pfnFeature = (FeatureQuery)(void*)GetProcAddress(hKernel, "IsProcessorFeaturePresent");
    return pfnFeature != NULL && pfnFeature(10) ? 1 : 0;
}
