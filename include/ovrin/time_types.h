// Time records of the system-call interface, as user space lays them out
// (little-endian, 32-bit longs), and the POSIX clock ids: one definition,
// shared with user programs.
#pragma once

#include <ovrin/types.h>
#include <uapi/ovrin/time.h>

typedef int clockid_t;
