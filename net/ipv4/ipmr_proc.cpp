// The multicast routing views of /proc/net: ip_mr_vif, the default
// table's vifs with their counters, and ip_mr_cache, its resolved cache
// entries with their output TTLs, then the unresolved ones.
#include "ipmr_internal.h"

#include <ovrin/proc_net.h>
#include <ovrin/rculist.h>
#include <ovrin/seq_file.h>

using namespace ipmr;

namespace {

void cache_line(struct seq_file *seq, struct mr_table *mrt, struct mr_mfc *c, bool resolved)
{
	seq_printf(seq, "%08X %08X %-3hd", unsigned(mfc_of(c)->mfc_mcastgrp), unsigned(mfc_of(c)->mfc_origin),
		   short(c->mfc_parent));
	if (resolved) {
		seq_printf(seq, " %8lu %8lu %8lu", c->mfc_un.res.pkt, c->mfc_un.res.bytes, c->mfc_un.res.wrong_if);
		for (int n = c->mfc_un.res.minvif; n < c->mfc_un.res.maxvif; n++)
			if (vif_exists(mrt, n) && c->mfc_un.res.ttls[n] < 255)
				seq_printf(seq, " %2d:%-3d", n, c->mfc_un.res.ttls[n]);
	} else {
		seq_printf(seq, " %8lu %8lu %8lu", 0UL, 0UL, 0UL);
	}
	seq_putc(seq, '\n');
}

} // namespace

namespace ipmr {

int vif_show(struct seq_file *seq, void *)
{
	struct mr_table *mrt = get_table(seq_file_single_net(seq), RT_TABLE_DEFAULT_MR);
	if (!mrt)
		return -ENOENT;
	seq_puts(seq, "Interface      BytesIn  PktsIn  BytesOut PktsOut Flags Local    Remote\n");
	spin_lock_bh(&mrt_lock);
	for (int i = 0; i < mrt->maxvif; i++) {
		const struct vif_device *v = &mrt->vif_table[i];
		if (!v->dev)
			continue;
		seq_printf(seq, "%2td %-10s %8ld %7ld  %8ld %7ld %05X %08X %08X\n", ptrdiff_t(i), v->dev->name,
			   long(v->bytes_in), long(v->pkt_in), long(v->bytes_out), long(v->pkt_out), unsigned(v->flags),
			   unsigned(v->local), unsigned(v->remote));
	}
	spin_unlock_bh(&mrt_lock);
	return 0;
}

int cache_show(struct seq_file *seq, void *)
{
	struct mr_table *mrt = get_table(seq_file_single_net(seq), RT_TABLE_DEFAULT_MR);
	if (!mrt)
		return -ENOENT;
	seq_puts(seq, "Group    Origin   Iif     Pkts    Bytes    Wrong Oifs\n");
	struct mr_mfc *c;
	rcu_read_lock();
	spin_lock_bh(&mrt_lock);
	list_for_each_entry_rcu(c, &mrt->mfc_cache_list, list)
		cache_line(seq, mrt, c, true);
	spin_unlock_bh(&mrt_lock);
	rcu_read_unlock();
	spin_lock_bh(&mfc_unres_lock);
	list_for_each_entry(c, &mrt->mfc_unres_queue, list)
		cache_line(seq, mrt, c, false);
	spin_unlock_bh(&mfc_unres_lock);
	return 0;
}

} // namespace ipmr
