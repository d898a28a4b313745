// AppArmor's rules between two tasks: which signals one label may send
// another, and which labels may trace or read which.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#include "perms.h"

struct aa_label;

// Requests: a signal is sent and received, a task traces or reads another
// and is traced or read; the other side's request is the own one
// shifted left by two.
#define AA_PTRACE_TRACE AA_PERM_WRITE
#define AA_PTRACE_READ AA_PERM_READ
#define AA_MAY_BE_TRACED AA_PERM_APPEND
#define AA_MAY_BE_READ AA_PERM_CREATE
#define AA_PTRACE_PERM_MASK 0x1e

// Signals in rules: 0 (the existence test) is 35, real-time signals are
// 128 and up, anything past 64 is 0 (unknown).
#define SIGUNKNOWN 0
#define SIGEXISTS 35
#define SIGRT_BASE 128

__BEGIN_DECLS
extern const char *const sig_names[SIGEXISTS + 1];

int aa_map_signal_num(int sig);
int aa_may_signal(struct aa_label *sender, struct aa_label *target, int sig);
int aa_may_ptrace(struct aa_label *tracer, struct aa_label *tracee, u32 request);
__END_DECLS
