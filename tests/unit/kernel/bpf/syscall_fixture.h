// What the bpf() call's tests share: the locked-memory limit held for a
// case, and a loaded program of a type closed at the end.
#pragma once

#include "bpf_fixture.h"

#include <ovrin/file.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>

namespace bpftest {

// The locked-memory limit for as long as it lasts.
struct memlock_limit {
	unsigned long saved = current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur;
	explicit memlock_limit(unsigned long bytes) { current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = bytes; }
	~memlock_limit() { current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = saved; }
	memlock_limit(const memlock_limit &) = delete;
	memlock_limit &operator=(const memlock_limit &) = delete;
};

// A loaded "r0 = 0; exit" of the given type, closed at the end.
struct loaded_prog {
	long fd;
	explicit loaded_prog(u32 type, const char *license = "GPL")
	{
		static const struct bpf_insn insns[] = {BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()};
		union bpf_attr attr = {};
		attr.prog_type = type;
		attr.insn_cnt = 2;
		attr.insns = reinterpret_cast<unsigned long>(insns);
		attr.license = reinterpret_cast<unsigned long>(license);
		fd = bpf(BPF_PROG_LOAD, &attr);
	}
	~loaded_prog()
	{
		if (fd >= 0)
			close_fd(unsigned(fd));
		settle();
	}
	loaded_prog(const loaded_prog &) = delete;
	loaded_prog &operator=(const loaded_prog &) = delete;

	struct bpf_prog *prog() const
	{
		struct file *f = fget(unsigned(fd));
		auto *p = static_cast<struct bpf_prog *>(f->private_data);
		fput(f);
		return p;
	}
};

} // namespace bpftest
