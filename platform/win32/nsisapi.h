// What an NSIS installer hands its plug-ins: the plug-in API's own header, from Debian's
// nsis-pluginapi.
#pragma once

#include <pluginapi.h>
