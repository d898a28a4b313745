// Personality flags: the ABI in the low byte of a task's personality, the
// address-space choices above it (values in the user interface's header).
#pragma once

#include <uapi/ovrin/personality.h>
