// The legacy view of the controllers: /proc/cgroups names every
// controller with the hierarchy it is bound to (0, the default one, as
// long as no legacy hierarchy can be mounted) and how many cgroups that
// hierarchy has.
#include <ovrin/init.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>

#include "cgroup-internal.h"

extern "C" int proc_cgroupstats_show(struct seq_file *m, void *)
{
	seq_puts(m, "#subsys_name\thierarchy\tnum_cgroups\tenabled\n");
	ovrin::mutex_guard guard(cgroup_mutex);
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		const struct cgroup_subsys *ss = cgroup_subsys[i];
		// Before start-up binds it a controller has no hierarchy.
		struct cgroup_root *root = ss->root ? ss->root : &cgrp_dfl_root;
		seq_printf(m, "%s\t%d\t%d\t%d\n", cgroup_subsys_legacy_name[i], root->hierarchy_id,
			   atomic_read(&root->nr_cgrps), cgroup_ssid_enabled(i));
	}
	return 0;
}

namespace {

int __init cgroup_proc_init(void)
{
	proc_create_single("cgroups", 0, nullptr, proc_cgroupstats_show);
	return 0;
}

} // namespace

device_initcall(cgroup_proc_init);
