// clone3's argument record as user programs pass it: every field 64 bits,
// pointers in the low 32.  Shorter records of older versions end after
// tls (64 bytes) or set_tid_size (80).
#pragma once

#include <ovrin/types.h>

struct clone_args {
	u64 flags;
	u64 pidfd;
	u64 child_tid;
	u64 parent_tid;
	u64 exit_signal;
	u64 stack;
	u64 stack_size;
	u64 tls;
	u64 set_tid;
	u64 set_tid_size;
	u64 cgroup;
};

static_assert(sizeof(struct clone_args) == 88, "clone_args is 88 bytes");
static_assert(__builtin_offsetof(struct clone_args, tls) == 56, "tls ends the first version");
static_assert(__builtin_offsetof(struct clone_args, cgroup) == 80, "cgroup ends the third version");
