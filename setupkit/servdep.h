// The dependents query for hosts that must not be ended (the NSIS plug-in, the Windows
// Installer custom actions): as sk_getServerDependents and sk_getServerDependentsW, except
// that a service manager that cannot be opened gives -1 with the system's message in the
// buffer, like the other service failures, instead of ending the process, and that a -1's
// message comes without the CR LF that closes the system's texts. Not exported.
#pragma once

int ServerDependentsInHost(const char* pName, char* retString, unsigned long sizeRetString);
int ServerDependentsInHostW(const wchar_t* pName, wchar_t* retString, unsigned long cchRetString);
