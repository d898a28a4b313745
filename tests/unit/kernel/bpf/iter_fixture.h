// Iterator links for the tests and benchmarks: a program of the iterator
// kind for a target, run by a function of the caller's (or the
// interpreter), the link made for it, and the files made from the link.
#pragma once

#include "bpf_maps.h"

#include <ovrin/bpf.h>
#include <ovrin/bug.h>
#include <ovrin/filter.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace bpftest {

inline void targets_ready()
{
	static bool done;
	if (!done)
		BUG_ON(bpf_iter_targets_init());
	done = true;
}

// The programs iter_prog made, for free_iter_progs.
inline struct bpf_prog *made_progs[16];
inline unsigned made_count;

// Frees the programs iter_prog made, once their links and files are
// closed and settled.
inline void free_iter_progs()
{
	for (unsigned i = 0; i < made_count; i++)
		__bpf_prog_free(made_progs[i]);
	made_count = 0;
}

// A program of the iterator kind for target, run by fn.  The test keeps a
// reference until free_iter_progs: the program is no loaded one.
inline struct bpf_prog *iter_prog(const char *target, unsigned int (*fn)(const void *, const struct bpf_insn *),
				  u32 max_key = 0, u32 max_value = 0)
{
	targets_ready();
	struct bpf_prog *prog = bpf_prog_alloc(bpf_prog_size(1), 0);
	BUG_ON(!prog);
	atomic64_set(&prog->aux->refcnt, 1);
	prog->type = BPF_PROG_TYPE_TRACING;
	prog->expected_attach_type = BPF_TRACE_ITER;
	prog->bpf_func = fn;
	static char names[8][32];
	static u32 n;
	char *name = names[n++ % 8];
	snprintf(name, 32, "bpf_iter_%s", target);
	prog->aux->attach_func_name = name;
	// Any ID other programs do not use, the same per target.
	prog->aux->attach_btf_id = 9000 + u32(strlen(target)) * 16 + u32(target[0]);
	prog->aux->max_rdonly_access = max_key;
	prog->aux->max_rdwr_access = max_value;
	BUG_ON(!bpf_iter_prog_supported(prog));
	BUG_ON(made_count == 16);
	made_progs[made_count++] = prog;
	return prog;
}

// An iterator link's descriptor, or -errno.
inline long make_link(struct bpf_prog *prog, u32 map_fd = 0, bool with_info = false)
{
	union bpf_iter_link_info linfo = {};
	linfo.map.map_fd = map_fd;
	union bpf_attr attr = {};
	attr.link_create.attach_type = BPF_TRACE_ITER;
	if (with_info) {
		attr.link_create.iter_info = reinterpret_cast<unsigned long>(&linfo);
		attr.link_create.iter_info_len = sizeof(linfo);
	}
	files_ready();
	bpf_prog_inc(prog);
	long fd = bpf_iter_link_attach(&attr, prog);
	if (fd < 0)
		bpf_prog_put(prog);
	return fd;
}

inline long iter_fd(long link_fd)
{
	union bpf_attr attr = {};
	attr.iter_create.link_fd = u32(link_fd);
	return bpf(BPF_ITER_CREATE, &attr);
}

} // namespace bpftest
