// The settings files of neighbour parameter sets: one directory per set
// under /proc/sys/net/<family>/neigh/, named after the set's device or
// "default" for the table's own, whose files read and write the set's
// values in the units administrators use (seconds, hundredths, ms,
// packets).  A value written into "default" reaches every device's set of
// the namespace that was not given a value of its own.
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/random.h>
#include <ovrin/slab.h>
#include <ovrin/socket.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysctl.h>

#include "neighbour_internal.h"

namespace {

// How a file shows its value.
enum class unit : u8 { plain, seconds, userhz, ms, packets };

// The files of every set, in order, then those only "default" has.
struct parm_file {
	const char *name;
	int var;
	unit how;
};

constexpr parm_file parm_files[] = {
	{"mcast_solicit", NEIGH_VAR_MCAST_PROBES, unit::plain},
	{"ucast_solicit", NEIGH_VAR_UCAST_PROBES, unit::plain},
	{"app_solicit", NEIGH_VAR_APP_PROBES, unit::plain},
	{"mcast_resolicit", NEIGH_VAR_MCAST_REPROBES, unit::plain},
	{"retrans_time", NEIGH_VAR_RETRANS_TIME, unit::userhz},
	{"base_reachable_time", NEIGH_VAR_BASE_REACHABLE_TIME, unit::seconds},
	{"delay_first_probe_time", NEIGH_VAR_DELAY_PROBE_TIME, unit::seconds},
	{"gc_stale_time", NEIGH_VAR_GC_STALETIME, unit::seconds},
	{"unres_qlen_bytes", NEIGH_VAR_QUEUE_LEN_BYTES, unit::plain},
	{"proxy_qlen", NEIGH_VAR_PROXY_QLEN, unit::plain},
	{"anycast_delay", NEIGH_VAR_ANYCAST_DELAY, unit::userhz},
	{"proxy_delay", NEIGH_VAR_PROXY_DELAY, unit::userhz},
	{"locktime", NEIGH_VAR_LOCKTIME, unit::userhz},
	{"unres_qlen", NEIGH_VAR_QUEUE_LEN_BYTES, unit::packets},
	{"retrans_time_ms", NEIGH_VAR_RETRANS_TIME, unit::ms},
	{"base_reachable_time_ms", NEIGH_VAR_BASE_REACHABLE_TIME, unit::ms},
};
constexpr int NR_PARM_FILES = int(sizeof parm_files / sizeof parm_files[0]);
constexpr int NR_GC_FILES = 4;

struct neigh_sysctl_table {
	struct ctl_table_header *sysctl_header;
	struct ctl_table vars[NR_PARM_FILES + NR_GC_FILES + 1];
};

const char *family_dir(int family)
{
	switch (family) {
	case AF_INET:
		return "ipv4";
	case AF_INET6:
		return "ipv6";
	default:
		return nullptr;
	}
}

void set_reachable(struct neigh_parms *p, int var)
{
	if (var == NEIGH_VAR_BASE_REACHABLE_TIME) {
		unsigned int base = unsigned(NEIGH_VAR(p, BASE_REACHABLE_TIME));
		p->reachable_time = base ? int(get_random_u32() % base + (base >> 1)) : 0;
	}
}

} // namespace

void neigh_parms_set(struct neigh_parms *p, int var, int val)
{
	struct neigh_table *tbl = p->tbl;
	ovrin::spin_lock_irqsave_guard lock(tbl->lock);
	p->data[var] = val;
	set_reachable(p, var);
	if (p->dev) {
		p->data_state |= 1u << var;
		return;
	}
	struct neigh_parms *q;
	list_for_each_entry(q, &tbl->parms_list, list) {
		if (q == p || !net_eq(q->net, p->net) || (q->data_state & (1u << var)))
			continue;
		q->data[var] = val;
		set_reachable(q, var);
	}
}

namespace {

int parm_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	auto *p = static_cast<struct neigh_parms *>(table->extra1);
	const auto *f = static_cast<const parm_file *>(table->extra2);
	int val = p->data[f->var];
	if (f->how == unit::packets)
		val /= int(NEIGH_UNRES_QLEN_UNIT);
	struct ctl_table tmp = *table;
	tmp.data = &val;
	tmp.maxlen = sizeof val;
	int ret;
	switch (f->how) {
	case unit::seconds:
		ret = proc_dointvec_jiffies(&tmp, write, buffer, lenp, ppos);
		break;
	case unit::userhz:
		ret = proc_dointvec_userhz_jiffies(&tmp, write, buffer, lenp, ppos);
		break;
	case unit::ms:
		ret = proc_dointvec_ms_jiffies(&tmp, write, buffer, lenp, ppos);
		break;
	default:
		ret = proc_dointvec(&tmp, write, buffer, lenp, ppos);
		break;
	}
	if (!write || ret)
		return ret;
	if (val < 0)
		return -EINVAL;
	if (f->how == unit::packets) {
		if (val > INT_MAX / int(NEIGH_UNRES_QLEN_UNIT))
			return -EINVAL;
		val *= int(NEIGH_UNRES_QLEN_UNIT);
	}
	neigh_parms_set(p, f->var, val);
	return 0;
}

} // namespace

extern "C" {

int neigh_sysctl_register(struct net_device *dev, struct neigh_parms *p, proc_handler_fn *handler)
{
	const char *family = family_dir(p->tbl->family);
	if (!family)
		return -EINVAL;
	auto *t = static_cast<struct neigh_sysctl_table *>(kzalloc(sizeof(struct neigh_sysctl_table), GFP_KERNEL));
	if (!t)
		return -ENOBUFS;
	for (int i = 0; i < NR_PARM_FILES; i++) {
		const parm_file &f = parm_files[i];
		struct ctl_table &e = t->vars[i];
		e.procname = f.name;
		e.data = &p->data[f.var];
		e.maxlen = sizeof(int);
		e.mode = 0644;
		e.proc_handler = parm_handler;
		e.extra1 = p;
		e.extra2 = const_cast<parm_file *>(&f);
		// A protocol that keeps more in step with these times reads
		// and writes them itself.
		if (handler && (f.var == NEIGH_VAR_RETRANS_TIME || f.var == NEIGH_VAR_BASE_REACHABLE_TIME))
			e.proc_handler = handler;
	}
	if (!dev) {
		struct neigh_table *tbl = p->tbl;
		struct ctl_table *gc = &t->vars[NR_PARM_FILES];
		gc[0] = {.procname = "gc_interval",
			 .data = &tbl->gc_interval,
			 .maxlen = sizeof(int),
			 .mode = 0644,
			 .proc_handler = proc_dointvec_jiffies};
		gc[1] = {.procname = "gc_thresh1",
			 .data = &tbl->gc_thresh1,
			 .maxlen = sizeof(int),
			 .mode = 0644,
			 .proc_handler = proc_dointvec};
		gc[2] = {.procname = "gc_thresh2",
			 .data = &tbl->gc_thresh2,
			 .maxlen = sizeof(int),
			 .mode = 0644,
			 .proc_handler = proc_dointvec};
		gc[3] = {.procname = "gc_thresh3",
			 .data = &tbl->gc_thresh3,
			 .maxlen = sizeof(int),
			 .mode = 0644,
			 .proc_handler = proc_dointvec};
	}
	char path[sizeof("net/ipv6/neigh/") + IFNAMSIZ];
	snprintf(path, sizeof path, "net/%s/neigh/%s", family, dev ? dev->name : "default");
	struct net *net = dev ? dev_net(dev) : p->net;
	t->sysctl_header = register_net_sysctl(net, path, t->vars);
	if (!t->sysctl_header) {
		kfree(t);
		return -ENOBUFS;
	}
	p->sysctl_table = t;
	return 0;
}

void neigh_sysctl_unregister(struct neigh_parms *p)
{
	auto *t = static_cast<struct neigh_sysctl_table *>(p->sysctl_table);
	if (!t)
		return;
	p->sysctl_table = nullptr;
	unregister_net_sysctl_table(t->sysctl_header);
	kfree(t);
}

} // extern "C"
