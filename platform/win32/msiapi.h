// The Windows Installer calls of the custom actions: the system's own headers.
#pragma once

#include <msi.h>
#include <msiquery.h>
