// The register image a signal frame carries (uc_mcontext), as user
// programs see it.
#pragma once

#include <uapi/ovrin/sigcontext.h>
