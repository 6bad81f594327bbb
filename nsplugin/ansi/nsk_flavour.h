// The x86-ansi flavour of the plug-in: the installer's text is 8-bit, in the system's ANSI
// code page, and goes to the library's A exports as it is. The build takes this header or the
// Unicode one of the same name, as it takes platform.h from platform/win32.
#pragma once

#include "platform.h"
#include "setupkit.h"
#include "servdep.h"
#include "nsisapi.h"

typedef char nschar;

inline int CallCountDir(const nschar* path)
{
    return CountDir(path);
}

inline int CallIsHttpRunning(const nschar* host, unsigned short port)
{
    return IsHttpRunning(host, port);
}

// The list for mergefiles: one node per string, the head naming how many to take.
typedef struct strAry MergeNode;
typedef struct lstHead MergeHead;

inline int CallMergeFiles(MergeHead* head, nschar* path)
{
    return mergefiles(head, path);
}

// Sizes in characters, which are bytes here.
inline int CallGetServerDependents(const nschar* service, nschar* text, unsigned long cchText)
{
    return ServerDependentsInHost(service, text, cchText);
}

inline int CallGetHostName(nschar* name, int cchName)
{
    return sk_gethostname(name, cchName);
}
