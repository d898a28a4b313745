// Stand-in for the calls the architecture's table wrappers pass on to,
// until their subsystems are built (page cache: ksys_fadvise64_64).
// Each records its arguments and says -ENOSYS (or, once, the result a test
// set); a test may have the next call raise work bits.
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/syscalls.h>
#include <ovrin/types.h>

#include "syscall_targets.h"

struct pt_regs;

extern "C" {

constinit struct stub_syscall_record stub_syscall = {};

namespace {
long record(const char *name, unsigned long long a0, unsigned long long a1, unsigned long long a2,
	    unsigned long long a3 = 0, unsigned long long a4 = 0, unsigned long long a5 = 0)
{
	current_thread_info()->flags |= stub_syscall.raise_flags;
	long result = stub_syscall.result ? stub_syscall.result : -ENOSYS;
	stub_syscall = {name, {a0, a1, a2, a3, a4, a5}, stub_syscall.calls + 1, 0, 0};
	return result;
}
} // namespace

__weak long ksys_fadvise64_64(int fd, long long offset, long long len, int advice)
{
	return record("fadvise64_64", (unsigned long long)fd, (unsigned long long)offset, (unsigned long long)len,
		      (unsigned long long)advice);
}

}
