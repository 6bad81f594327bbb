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
