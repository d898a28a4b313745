// Stand-in for the /proc entry tree until the pseudo file systems build
// it: a table of sixteen top-level entries recording name, mode and
// sequence operations, nothing readable through files.  A name already
// present is refused; stub_proc_lookup gives tests an entry's operations.
#include <ovrin/compiler.h>
#include <ovrin/proc_fs.h>
#include "proc_fs.h"
#include <ovrin/string.h>

struct proc_dir_entry {
	char name[32];
	umode_t mode;
	const struct seq_operations *ops;
	void *data;
};

namespace {
constexpr umode_t regular_file = 0100000;
constinit proc_dir_entry entries[16] = {};

proc_dir_entry *find(const char *name)
{
	for (auto &e : entries)
		if (e.name[0] && !strcmp(e.name, name))
			return &e;
	return nullptr;
}
} // namespace

extern "C" __weak struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode,
								 struct proc_dir_entry *,
								 const struct seq_operations *ops, unsigned int,
								 void *data)
{
	if (find(name) || strlen(name) >= sizeof entries[0].name)
		return nullptr;
	for (auto &e : entries) {
		if (e.name[0])
			continue;
		strscpy(e.name, name, sizeof e.name);
		e.mode = regular_file | (mode ? mode : 0444);
		e.ops = ops;
		e.data = data;
		return &e;
	}
	return nullptr;
}

extern "C" __weak void remove_proc_entry(const char *name, struct proc_dir_entry *)
{
	if (proc_dir_entry *e = find(name))
		*e = {};
}

extern "C" const struct seq_operations *stub_proc_lookup(const char *name, umode_t *mode)
{
	proc_dir_entry *e = find(name);
	if (e && mode)
		*mode = e->mode;
	return e ? e->ops : nullptr;
}
