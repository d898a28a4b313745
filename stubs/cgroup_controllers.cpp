// Stand-in for the controllers not built yet: devices,
// net_cls, perf_event and net_prio.  Each has the bare state the core needs
// to bind it and create its csses, no interface file and no callback (but
// perf_event's announcement of a new group to the events that ask), so
// it limits and accounts nothing.
#include <ovrin/cgroup_subsys.h>
#include <ovrin/perf_event.h>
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

int perf_css_online(struct cgroup_subsys_state *css)
{
	perf_event_cgroup(css->cgroup);
	return 0;
}

} // namespace

extern "C" {
constinit struct cgroup_subsys devices_cgrp_subsys = {.css_alloc = stub_css_alloc, .css_free = stub_css_free};
constinit struct cgroup_subsys net_cls_cgrp_subsys = {.css_alloc = stub_css_alloc, .css_free = stub_css_free};
constinit struct cgroup_subsys perf_event_cgrp_subsys = {
	.css_alloc = stub_css_alloc,
	.css_online = perf_css_online,
	.css_free = stub_css_free,
	.implicit_on_dfl = true, .threaded = true};
constinit struct cgroup_subsys net_prio_cgrp_subsys = {.css_alloc = stub_css_alloc, .css_free = stub_css_free};
}
