// The neighbour tables' seq iterator, which the tables' /proc files
// walk: the namespace's entries bucket by bucket (those that only say
// "no ARP" left out when asked), then its proxy entries unless only
// entries are asked for, under the table's lock from start to stop.
#include <ovrin/interrupt.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <ovrin/seq_file.h>
#include <ovrin/spinlock.h>

namespace {

struct neigh_seq_state *seq_state(struct seq_file *seq)
{
	return static_cast<struct neigh_seq_state *>(seq->private_);
}

bool skip_entry(const struct neigh_seq_state *state, const struct neighbour *n)
{
	return (state->flags & NEIGH_SEQ_SKIP_NOARP) && !(n->nud_state & ~NUD_NOARP);
}

void *nth_item(struct neigh_seq_state *state, long long pos)
{
	struct neigh_table *tbl = state->tbl;
	for (unsigned int b = 0; b < NEIGH_HASH_BUCKETS; b++)
		for (struct neighbour *n = tbl->buckets[b]; n; n = n->next) {
			if (!net_eq(dev_net(n->dev), state->net) || skip_entry(state, n))
				continue;
			if (pos-- == 0) {
				state->bucket = b;
				state->flags &= ~NEIGH_SEQ_IS_PNEIGH;
				return n;
			}
		}
	if (state->flags & NEIGH_SEQ_NEIGH_ONLY)
		return nullptr;
	for (unsigned int b = 0; b <= PNEIGH_HASHMASK; b++)
		for (struct pneigh_entry *pn = tbl->phash_buckets[b]; pn; pn = pn->next) {
			if (!net_eq(pn->net, state->net))
				continue;
			if (pos-- == 0) {
				state->bucket = b;
				state->flags |= NEIGH_SEQ_IS_PNEIGH;
				return pn;
			}
		}
	return nullptr;
}

} // namespace

extern "C" {

void *neigh_seq_start(struct seq_file *seq, long long *pos, struct neigh_table *tbl, unsigned int neigh_seq_flags)
{
	struct neigh_seq_state *state = seq_state(seq);
	state->tbl = tbl;
	state->bucket = 0;
	state->flags = neigh_seq_flags & ~NEIGH_SEQ_IS_PNEIGH;
	if (!state->net)
		state->net = &init_net;
	spin_lock_bh(&tbl->lock);
	if (*pos == 0)
		return SEQ_START_TOKEN;
	return nth_item(state, *pos - 1);
}

void *neigh_seq_next(struct seq_file *seq, void *, long long *pos)
{
	++*pos;
	return nth_item(seq_state(seq), *pos - 1);
}

void neigh_seq_stop(struct seq_file *seq, void *)
{
	spin_unlock_bh(&seq_state(seq)->tbl->lock);
}

} // extern "C"
