// The FIB's /proc/net files: "fib_trie" (every table's nodes and route
// aliases), "fib_triestat" (the tries' shapes and lookup counters) and
// "route" (the main table in the old routing-table layout, which route
// and netstat tools read).
#include "fib_internal.h"

#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/proc_net.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <uapi/ovrin/route.h>

namespace {

// The next table after tb in bucket and list order (the first with tb
// NULL), or NULL.
struct fib_table *next_table(struct net *net, struct fib_table *tb)
{
	unsigned int h = 0;
	if (tb) {
		struct hlist_node *next = READ_ONCE(tb->tb_hlist.next);
		if (next)
			return hlist_entry(next, struct fib_table, tb_hlist);
		h = tb->tb_id & (FIB_TABLE_HASHSZ - 1);
		h++;
	}
	for (; h < FIB_TABLE_HASHSZ; h++) {
		struct hlist_node *first = READ_ONCE(net->ipv4.fib_table_hash[h].first);
		if (first)
			return hlist_entry(first, struct fib_table, tb_hlist);
	}
	return nullptr;
}

// The node after n in depth-first order (children in slot order), within
// its trie; NULL after the last.
struct key_vector *next_node(struct key_vector *n)
{
	u32 idx = 0;
	if (is_leaf(n)) {
		struct key_vector *p = READ_ONCE(n->parent);
		idx = get_index(n->key, p) + 1;
		n = p;
	}
	while (!is_trie(n)) {
		while (!(idx >> n->bits)) {
			struct key_vector *c = get_child(n, idx++);
			if (c)
				return c;
		}
		struct key_vector *p = READ_ONCE(n->parent);
		idx = get_index(n->key, p) + 1;
		n = p;
	}
	return nullptr;
}

// Internal nodes above n, below the root vector.
unsigned int node_depth(struct key_vector *n)
{
	unsigned int d = 0;
	for (struct key_vector *p = READ_ONCE(n->parent); !is_trie(p); p = READ_ONCE(p->parent))
		d++;
	return d;
}

struct fib_trie_iter {
	struct seq_net_private p;
	struct fib_table *tb;
	struct key_vector *n;
};

// From (tb, n) on: the next node of any table.
struct key_vector *trie_step(struct fib_trie_iter *it, struct net *net)
{
	struct key_vector *n = it->n ? next_node(it->n) : nullptr;
	while (!n) {
		it->tb = next_table(net, it->tb);
		if (!it->tb)
			break;
		n = get_child(table_trie(it->tb)->root(), 0);
	}
	it->n = n;
	return n;
}

void *fib_trie_seq_start(struct seq_file *seq, loff_t *pos)
{
	auto *it = static_cast<struct fib_trie_iter *>(seq->private_);
	rcu_read_lock();
	it->tb = nullptr;
	it->n = nullptr;
	struct key_vector *n = trie_step(it, seq_file_net(seq));
	for (loff_t i = 0; n && i < *pos; i++)
		n = trie_step(it, seq_file_net(seq));
	return n;
}

void *fib_trie_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return trie_step(static_cast<struct fib_trie_iter *>(seq->private_), seq_file_net(seq));
}

void fib_trie_seq_stop(struct seq_file *seq, void *v)
{
	rcu_read_unlock();
}

void seq_indent(struct seq_file *seq, unsigned int n)
{
	while (n--)
		seq_puts(seq, "   ");
}

void table_header(struct seq_file *seq, u32 id)
{
	if (id == RT_TABLE_LOCAL)
		seq_puts(seq, "Local:\n");
	else if (id == RT_TABLE_MAIN)
		seq_puts(seq, "Main:\n");
	else
		seq_printf(seq, "Id %d:\n", int(id));
}

const char *scope_name(char *buf, size_t len, unsigned int s)
{
	switch (s) {
	case RT_SCOPE_UNIVERSE:
		return "universe";
	case RT_SCOPE_SITE:
		return "site";
	case RT_SCOPE_LINK:
		return "link";
	case RT_SCOPE_HOST:
		return "host";
	case RT_SCOPE_NOWHERE:
		return "nowhere";
	}
	snprintf(buf, len, "scope=%d", int(s));
	return buf;
}

constexpr const char *rtn_type_names[] = {
	"UNSPEC",    "UNICAST",	    "LOCAL",	"BROADCAST", "ANYCAST", "MULTICAST",
	"BLACKHOLE", "UNREACHABLE", "PROHIBIT", "THROW",     "NAT",	"XRESOLVE",
};

const char *type_name(char *buf, size_t len, unsigned int t)
{
	if (t < ARRAY_SIZE(rtn_type_names))
		return rtn_type_names[t];
	snprintf(buf, len, "type %u", t);
	return buf;
}

int fib_trie_seq_show(struct seq_file *seq, void *v)
{
	auto *it = static_cast<struct fib_trie_iter *>(seq->private_);
	auto *n = static_cast<struct key_vector *>(v);
	if (is_trie(READ_ONCE(n->parent)))
		table_header(seq, it->tb->tb_id);
	const unsigned int depth = node_depth(n);
	__be32 key = htonl(n->key);
	if (!is_leaf(n)) {
		seq_indent(seq, depth);
		seq_printf(seq, "  +-- %pI4/%zu %u %u %u\n", &key, size_t(32 - n->pos - n->bits), unsigned(n->bits),
			   n->full_children, n->empty_children);
		return 0;
	}
	seq_indent(seq, depth);
	seq_printf(seq, "  |-- %pI4\n", &key);
	struct fib_alias *fa;
	hlist_for_each_entry_rcu(fa, &n->leaf, fa_list) {
		char b1[16], b2[16];
		seq_indent(seq, depth + 1);
		seq_printf(seq, "  /%zu %s %s", size_t(32 - fa->fa_slen),
			   scope_name(b1, sizeof b1, fa->fa_info->fib_scope), type_name(b2, sizeof b2, fa->fa_type));
		if (fa->fa_tos)
			seq_printf(seq, " tos=%d", int(fa->fa_tos));
		seq_putc(seq, '\n');
	}
	return 0;
}

constexpr struct seq_operations fib_trie_seq_ops = {
	.start = fib_trie_seq_start,
	.stop = fib_trie_seq_stop,
	.next = fib_trie_seq_next,
	.show = fib_trie_seq_show,
};

struct trie_stat {
	unsigned int totdepth, maxdepth, tnodes, leaves, nullpointers, prefixes;
	unsigned int nodesizes[32];
};

void trie_collect_stats(struct key_vector *n, unsigned int depth, struct trie_stat *s)
{
	if (!n)
		return;
	if (is_leaf(n)) {
		s->leaves++;
		s->totdepth += depth;
		if (depth > s->maxdepth)
			s->maxdepth = depth;
		struct fib_alias *fa;
		hlist_for_each_entry_rcu(fa, &n->leaf, fa_list)
			s->prefixes++;
		return;
	}
	s->tnodes++;
	if (n->bits < 32)
		s->nodesizes[n->bits]++;
	s->nullpointers += n->empty_children;
	for (u32 i = 0; !(i >> n->bits); i++)
		trie_collect_stats(get_child(n, i), depth + 1, s);
}

void trie_show_stats(struct seq_file *seq, const struct trie_stat *s)
{
	unsigned int avdepth = s->leaves ? s->totdepth * 100 / s->leaves : 0;
	seq_printf(seq, "\tAver depth:     %u.%02d\n", avdepth / 100, int(avdepth % 100));
	seq_printf(seq, "\tMax depth:      %u\n", s->maxdepth);
	seq_printf(seq, "\tLeaves:         %u\n", s->leaves);
	seq_printf(seq, "\tPrefixes:       %u\n", s->prefixes);
	seq_printf(seq, "\tInternal nodes: %u\n\t", s->tnodes);
	int max = 32;
	while (max > 0 && s->nodesizes[max - 1] == 0)
		max--;
	unsigned int pointers = 0;
	for (int i = 1; i < max; i++) {
		if (s->nodesizes[i]) {
			seq_printf(seq, "  %u: %u", unsigned(i), s->nodesizes[i]);
			pointers += (1U << i) * s->nodesizes[i];
		}
	}
	seq_putc(seq, '\n');
	seq_printf(seq, "\tPointers: %u\n", pointers);
	unsigned int bytes = 32 * s->leaves + 32 * s->prefixes + 28 * s->tnodes + 4 * pointers;
	seq_printf(seq, "Null ptrs: %u\n", s->nullpointers);
	seq_printf(seq, "Total size: %u  kB\n", (bytes + 1023) / 1024);
}

int fib_triestat_seq_show(struct seq_file *seq, void *v)
{
	struct net *net = seq_file_single_net(seq);
	seq_puts(seq, "Basic info: size of leaf: 32 bytes, size of tnode: 28 bytes.\n");
	for (unsigned int h = 0; h < FIB_TABLE_HASHSZ; h++) {
		struct fib_table *tb;
		rcu_read_lock();
		hlist_for_each_entry_rcu(tb, &net->ipv4.fib_table_hash[h], tb_hlist) {
			struct trie *t = table_trie(tb);
			table_header(seq, tb->tb_id);
			struct trie_stat st = {};
			trie_collect_stats(get_child(t->root(), 0), 0, &st);
			trie_show_stats(seq, &st);
			seq_printf(seq, "\nCounters:\n---------\n");
			seq_printf(seq, "gets = %u\n", t->gets);
			seq_printf(seq, "backtracks = %u\n", t->backtrack);
			seq_printf(seq, "semantic match passed = %u\n", t->semantic_match_passed);
			seq_printf(seq, "semantic match miss = %u\n", t->semantic_match_miss);
			seq_printf(seq, "null node hit= %u\n", t->null_node_hit);
			seq_printf(seq, "skipped node resize = %u\n\n", t->resize_node_skipped);
		}
		rcu_read_unlock();
		cond_resched();
	}
	return 0;
}

// "route": the position counts leaves of the main table; the key of the
// last leaf shown lets a read that goes on resume after it.
struct fib_route_iter {
	struct seq_net_private p;
	struct fib_table *main_tb;
	struct key_vector *tnode;
	loff_t pos;
	t_key key;
};

struct key_vector *fib_route_get_idx(struct fib_route_iter *iter, loff_t pos)
{
	t_key key;
	if (iter->pos > 0 && pos >= iter->pos) {
		key = iter->key;
	} else {
		iter->pos = 1;
		key = 0;
	}
	pos -= iter->pos;
	struct key_vector *l;
	while ((l = leaf_walk_rcu(&iter->tnode, key)) != nullptr && pos-- > 0) {
		key = l->key + 1;
		iter->pos++;
		l = nullptr;
		if (!key)
			break;
	}
	if (l)
		iter->key = l->key;
	else
		iter->pos = 0;
	return l;
}

void *fib_route_seq_start(struct seq_file *seq, loff_t *pos)
{
	auto *iter = static_cast<struct fib_route_iter *>(seq->private_);
	rcu_read_lock();
	struct fib_table *tb = fib_get_table(seq_file_net(seq), RT_TABLE_MAIN);
	if (!tb)
		return nullptr;
	iter->main_tb = tb;
	iter->tnode = table_trie(tb)->root();
	if (*pos)
		return fib_route_get_idx(iter, *pos);
	iter->pos = 0;
	iter->key = ~0U;
	return SEQ_START_TOKEN;
}

void *fib_route_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	auto *iter = static_cast<struct fib_route_iter *>(seq->private_);
	struct key_vector *l = nullptr;
	t_key key = iter->key + 1;
	++*pos;
	// Key 0 only right after the header: else the last leaf was the top.
	if (v == SEQ_START_TOKEN || key)
		l = leaf_walk_rcu(&iter->tnode, key);
	if (l) {
		iter->key = l->key;
		iter->pos++;
	} else {
		iter->pos = 0;
	}
	return l;
}

void fib_route_seq_stop(struct seq_file *seq, void *v)
{
	rcu_read_unlock();
}

unsigned int fib_flag_trans(int type, __be32 mask, struct fib_info *fi)
{
	unsigned int flags = (type == RTN_UNREACHABLE || type == RTN_PROHIBIT) ? RTF_REJECT : 0;
	if (fi) {
		const struct fib_nh_common *nhc = fib_info_nhc(fi, 0);
		if (nhc->nhc_gw.ipv4)
			flags |= RTF_GATEWAY;
	}
	if (mask == htonl(0xFFFFFFFF))
		flags |= RTF_HOST;
	return flags | RTF_UP;
}

int fib_route_seq_show(struct seq_file *seq, void *v)
{
	auto *iter = static_cast<struct fib_route_iter *>(seq->private_);
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-127s\n",
			   "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT");
		return 0;
	}
	auto *l = static_cast<struct key_vector *>(v);
	const __be32 prefix = htonl(l->key);
	struct fib_alias *fa;
	hlist_for_each_entry_rcu(fa, &l->leaf, fa_list) {
		if (fa->fa_type == RTN_BROADCAST || fa->fa_type == RTN_MULTICAST)
			continue;
		if (fa->tb_id != iter->main_tb->tb_id)
			continue;
		struct fib_info *fi = fa->fa_info;
		const __be32 mask = inet_make_mask(32 - fa->fa_slen);
		const unsigned int flags = fib_flag_trans(fa->fa_type, mask, fi);
		seq->pad_until = seq->count + 127;
		if (fi) {
			const struct fib_nh_common *nhc = fib_info_nhc(fi, 0);
			__be32 gw = nhc->nhc_gw_family == AF_INET ? nhc->nhc_gw.ipv4 : 0;
			seq_printf(seq, "%s\t%08X\t%08X\t%04X\t%d\t%u\t%d\t%08X\t%d\t%u\t%u",
				   nhc->nhc_dev ? nhc->nhc_dev->name : "*", prefix, gw, flags, 0, 0,
				   int(fi->fib_priority), mask, int(fi->fib_advmss ? fi->fib_advmss + 40 : 0),
				   fi->fib_window, fi->fib_rtt >> 3);
		} else {
			seq_printf(seq, "*\t%08X\t%08X\t%04X\t%d\t%u\t%d\t%08X\t%d\t%u\t%u", prefix, 0U, flags, 0, 0, 0,
				   mask, 0, 0, 0);
		}
		seq_pad(seq, '\n');
	}
	return 0;
}

constexpr struct seq_operations fib_route_seq_ops = {
	.start = fib_route_seq_start,
	.stop = fib_route_seq_stop,
	.next = fib_route_seq_next,
	.show = fib_route_seq_show,
};

} // namespace

extern "C" int fib_proc_init(struct net *net)
{
	if (!proc_create_net_data("fib_trie", 0444, net->proc_net, &fib_trie_seq_ops, sizeof(struct fib_trie_iter),
				  nullptr))
		return -ENOMEM;
	if (!proc_create_net_single("fib_triestat", 0444, net->proc_net, fib_triestat_seq_show, nullptr))
		goto out_triestat;
	if (!proc_create_net_data("route", 0444, net->proc_net, &fib_route_seq_ops, sizeof(struct fib_route_iter),
				  nullptr))
		goto out_route;
	return 0;
out_route:
	remove_proc_entry("fib_triestat", net->proc_net);
out_triestat:
	remove_proc_entry("fib_trie", net->proc_net);
	return -ENOMEM;
}

extern "C" void fib_proc_exit(struct net *net)
{
	remove_proc_entry("fib_trie", net->proc_net);
	remove_proc_entry("fib_triestat", net->proc_net);
	remove_proc_entry("route", net->proc_net);
}
