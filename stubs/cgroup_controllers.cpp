// Stand-in for the controllers not built yet: net_cls and net_prio.  Each
// has the bare state the core needs to bind it and create its csses, no
// interface file and no callback, so it limits and accounts nothing.
#include <ovrin/cgroup_subsys.h>
#include <ovrin/slab.h>

namespace {

struct cgroup_subsys_state *stub_css_alloc(struct cgroup_subsys_state *)
{
	return static_cast<struct cgroup_subsys_state *>(kzalloc(sizeof(struct cgroup_subsys_state), GFP_KERNEL));
}

void stub_css_free(struct cgroup_subsys_state *css)
{
	kfree(css);
}

} // namespace

extern "C" {
constinit struct cgroup_subsys net_cls_cgrp_subsys = {.css_alloc = stub_css_alloc, .css_free = stub_css_free};
constinit struct cgroup_subsys net_prio_cgrp_subsys = {.css_alloc = stub_css_alloc, .css_free = stub_css_free};
}
