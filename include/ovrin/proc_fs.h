// Files in /proc published by the subsystems.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct proc_dir_entry;
struct seq_operations;

__BEGIN_DECLS
// A /proc file read through the sequence operations; a mode of 0 makes a
// regular file readable by all.  NULL on failure.
struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
__END_DECLS

static inline struct proc_dir_entry *proc_create_seq(const char *name, umode_t mode, struct proc_dir_entry *parent,
						     const struct seq_operations *ops)
{
	return proc_create_seq_private(name, mode, parent, ops, 0, nullptr);
}
