// System-core operations: what core code does at suspend, resume and
// shutdown, after the devices are done.  This build has no system sleep,
// so only the shutdown members are ever called.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct syscore_ops {
	struct list_head node;
	int (*suspend)(void);
	void (*resume)(void);
	void (*shutdown)(void);
};

__BEGIN_DECLS
void register_syscore_ops(struct syscore_ops *ops);
void unregister_syscore_ops(struct syscore_ops *ops);
// Runs every shutdown operation, the last registered first.
void syscore_shutdown(void);
__END_DECLS
