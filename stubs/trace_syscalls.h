// The system-call trace events' stand-in: the probe a test attaches (see
// trace_syscalls.cpp).
#pragma once

#include <ovrin/compiler.h>

struct pt_regs;

__BEGIN_DECLS
struct stub_syscall_probes {
	void (*enter)(struct pt_regs *regs, long id);
	void (*exit)(struct pt_regs *regs, long ret);
};
extern struct stub_syscall_probes stub_syscall_probes;
__END_DECLS
