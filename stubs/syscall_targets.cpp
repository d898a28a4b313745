// Stand-in for the calls the architecture's table wrappers pass on to,
// until their subsystems are built (file systems: sys_statfs64,
// sys_fstatfs64; page cache: ksys_fadvise64_64).
// Each records its arguments and says -ENOSYS (or, once, the result a test
// set); a test may have the next call raise work bits.
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/types.h>

struct pt_regs;

extern "C" {

struct stub_syscall_record {
	const char *name;
	unsigned long long args[6];
	unsigned calls;
	// Work bits to raise on the calling thread during the next call (a
	// signal arriving while it runs); cleared once raised.
	unsigned long raise_flags;
	// What the next call returns instead of -ENOSYS (0: -ENOSYS); used once.
	long result;
};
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

__weak long sys_statfs64(const char *path, size_t sz, void *buf)
{
	return record("statfs64", reinterpret_cast<unsigned long>(path), sz, reinterpret_cast<unsigned long>(buf));
}

__weak long sys_fstatfs64(unsigned int fd, size_t sz, void *buf)
{
	return record("fstatfs64", fd, sz, reinterpret_cast<unsigned long>(buf));
}

__weak long ksys_fadvise64_64(int fd, long long offset, long long len, int advice)
{
	return record("fadvise64_64", (unsigned long long)fd, (unsigned long long)offset, (unsigned long long)len,
		      (unsigned long long)advice);
}

}
