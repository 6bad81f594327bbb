// The security calls of the custom actions' kept copies (owners, DACLs, tokens, the random
// source): the system's own headers.
#pragma once

#include <aclapi.h>
#include <wincrypt.h>
