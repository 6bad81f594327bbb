// The Unicode flavours of the plug-in (x86-unicode, amd64-unicode): the installer's text is
// UTF-16 and goes to the library's W exports unconverted, so that paths outside the ANSI code
// page reach their files. The build defines UNICODE and _UNICODE for these flavours, which
// gives the plug-in API's stack entries their wide text.
#pragma once

#include "platform.h"
#include "setupkit.h"
#include "servdep.h"
#include "nsisapi.h"

typedef wchar_t nschar;

inline int CallCountDir(const nschar* path)
{
    return CountDirW(path);
}

inline int CallIsHttpRunning(const nschar* host, unsigned short port)
{
    return IsHttpRunningW(host, port);
}

// The list for mergefilesW: one node per string, the head naming how many to take.
typedef struct strAryW MergeNode;
typedef struct lstHeadW MergeHead;

inline int CallMergeFiles(MergeHead* head, nschar* path)
{
    return mergefilesW(head, path);
}

// Sizes in characters (WCHARs).
inline int CallGetServerDependents(const nschar* service, nschar* text, unsigned long cchText)
{
    return ServerDependentsInHostW(service, text, cchText);
}

inline int CallGetHostName(nschar* name, int cchName)
{
    return sk_gethostnameW(name, cchName);
}
