// Process creation's argument record, as the fork hooks read it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct css_set;
struct cgroup;

struct kernel_clone_args {
	u64 flags;
	int cgroup;
	struct cgroup *cgrp;
	// The new task's css set, chosen by the control-group fork hooks.
	struct css_set *cset;
};

struct task_struct;

__BEGIN_DECLS
// The current task ends.
__noreturn void do_exit(long code);
__END_DECLS
