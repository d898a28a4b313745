// System-call numbering: the size of the call table and the numbers the
// entry code itself needs, from the numbers user programs are built with.
#pragma once

#include <uapi/ovrin/unistd.h>

#define NR_syscalls __NR_syscalls
