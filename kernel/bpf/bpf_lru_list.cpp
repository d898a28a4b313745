// The LRU allocator.  Nodes age from the head of a list (newest) to its
// tail (oldest).  A node looked up since it last moved carries `ref` and
// gets a second chance: rotation moves it back to the active list
// instead of letting it be evicted.  In the shared mode each CPU keeps a
// local stock of free nodes and the nodes it handed out but the shared
// lists have not seen yet (pending), so the shared lock is taken once per
// batch; in the per-CPU mode each CPU has lists of its own.
#include "bpf_lru_list.h"

#include <ovrin/bug.h>
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/percpu.h>

namespace {

constexpr u32 local_free_target = 128;
constexpr u32 local_nr_scans = local_free_target;
constexpr u32 percpu_free_target = 4;
constexpr u32 percpu_nr_scans = percpu_free_target;

bool is_local_list_type(u8 t)
{
	return t == BPF_LRU_LOCAL_LIST_T_FREE || t == BPF_LRU_LOCAL_LIST_T_PENDING;
}

struct list_head *local_free_list(struct bpf_lru_locallist *loc_l)
{
	return &loc_l->lists[BPF_LRU_LOCAL_LIST_T_FREE - BPF_LRU_LOCAL_LIST_T_FREE];
}

struct list_head *local_pending_list(struct bpf_lru_locallist *loc_l)
{
	return &loc_l->lists[BPF_LRU_LOCAL_LIST_T_PENDING - BPF_LRU_LOCAL_LIST_T_FREE];
}

void count_inc(struct bpf_lru_list *l, u8 type)
{
	if (type < NR_BPF_LRU_LIST_COUNT)
		l->counts[type]++;
}

void count_dec(struct bpf_lru_list *l, u8 type)
{
	if (type < NR_BPF_LRU_LIST_COUNT)
		l->counts[type]--;
}

struct bpf_lru_node *node_of(struct list_head *pos)
{
	return container_of(pos, struct bpf_lru_node, list);
}

void node_move_to_free(struct bpf_lru_list *l, struct bpf_lru_node *node, struct list_head *free_list,
		       enum bpf_lru_list_type tgt_free_type)
{
	if (WARN_ON_ONCE(is_local_list_type(node->type)))
		return;
	// The rotation must not resume on a node that left its list.
	if (&node->list == l->next_inactive_rotation)
		l->next_inactive_rotation = l->next_inactive_rotation->prev;
	count_dec(l, node->type);
	node->type = tgt_free_type;
	list_move(&node->list, free_list);
}

void node_move_in(struct bpf_lru_list *l, struct bpf_lru_node *node, enum bpf_lru_list_type tgt_type)
{
	if (WARN_ON_ONCE(!is_local_list_type(node->type)) || WARN_ON_ONCE(is_local_list_type(tgt_type)))
		return;
	count_inc(l, tgt_type);
	node->type = tgt_type;
	node->ref = 0;
	list_move(&node->list, &l->lists[tgt_type]);
}

void node_move(struct bpf_lru_list *l, struct bpf_lru_node *node, enum bpf_lru_list_type tgt_type)
{
	if (WARN_ON_ONCE(is_local_list_type(node->type)) || WARN_ON_ONCE(is_local_list_type(tgt_type)))
		return;
	if (node->type != tgt_type) {
		count_dec(l, node->type);
		count_inc(l, tgt_type);
		node->type = tgt_type;
	}
	node->ref = 0;
	if (&node->list == l->next_inactive_rotation)
		l->next_inactive_rotation = l->next_inactive_rotation->prev;
	list_move(&node->list, &l->lists[tgt_type]);
}

// From the oldest: referenced nodes stay active, the others go inactive.
void rotate_active(const struct bpf_lru *lru, struct bpf_lru_list *l)
{
	struct list_head *active = &l->lists[BPF_LRU_LIST_T_ACTIVE];
	struct list_head *first = active->next;
	u32 i = 0;
	for (struct list_head *pos = active->prev, *prev; pos != active; pos = prev) {
		prev = pos->prev;
		struct bpf_lru_node *node = node_of(pos);
		node_move(l, node, node->ref ? BPF_LRU_LIST_T_ACTIVE : BPF_LRU_LIST_T_INACTIVE);
		if (++i == lru->nr_scans || pos == first)
			break;
	}
}

// Referenced inactive nodes go back to the active list.  The walk goes
// on from where the last one stopped, wrapping round at the head, and
// ends once round, or when it has moved every node away.
void rotate_inactive(const struct bpf_lru *lru, struct bpf_lru_list *l)
{
	struct list_head *inactive = &l->lists[BPF_LRU_LIST_T_INACTIVE];
	if (list_empty(inactive))
		return;
	struct list_head *last = l->next_inactive_rotation->next;
	struct list_head *cur = l->next_inactive_rotation, *next = cur;
	u32 i = 0;
	while (i < lru->nr_scans) {
		if (cur == inactive) {
			if (cur == last || list_empty(inactive))
				break;
			cur = cur->prev;
			continue;
		}
		struct bpf_lru_node *node = node_of(cur);
		next = cur->prev;
		if (node->ref)
			node_move(l, node, BPF_LRU_LIST_T_ACTIVE);
		if (cur == last)
			break;
		cur = next;
		i++;
	}
	l->next_inactive_rotation = next;
}

void list_rotate(const struct bpf_lru *lru, struct bpf_lru_list *l)
{
	if (l->counts[BPF_LRU_LIST_T_INACTIVE] < l->counts[BPF_LRU_LIST_T_ACTIVE])
		rotate_active(lru, l);
	rotate_inactive(lru, l);
}

u32 shrink_inactive(struct bpf_lru *lru, struct bpf_lru_list *l, u32 tgt_nshrink, struct list_head *free_list,
		    enum bpf_lru_list_type tgt_free_type)
{
	struct list_head *inactive = &l->lists[BPF_LRU_LIST_T_INACTIVE];
	u32 nshrinked = 0, i = 0;
	for (struct list_head *pos = inactive->prev, *prev; pos != inactive; pos = prev) {
		prev = pos->prev;
		struct bpf_lru_node *node = node_of(pos);
		if (node->ref) {
			node_move(l, node, BPF_LRU_LIST_T_ACTIVE);
		} else if (lru->del_from_htab(lru->del_arg, node)) {
			node_move_to_free(l, node, free_list, tgt_free_type);
			if (++nshrinked == tgt_nshrink)
				break;
		}
		if (++i == lru->nr_scans)
			break;
	}
	return nshrinked;
}

// When nothing old and unreferenced gives way, the oldest node the table
// lets go is taken whatever its `ref`.
u32 list_shrink(struct bpf_lru *lru, struct bpf_lru_list *l, u32 tgt_nshrink, struct list_head *free_list,
		enum bpf_lru_list_type tgt_free_type)
{
	u32 nshrinked = shrink_inactive(lru, l, tgt_nshrink, free_list, tgt_free_type);
	if (nshrinked)
		return nshrinked;
	struct list_head *force = !list_empty(&l->lists[BPF_LRU_LIST_T_INACTIVE]) ? &l->lists[BPF_LRU_LIST_T_INACTIVE]
										  : &l->lists[BPF_LRU_LIST_T_ACTIVE];
	for (struct list_head *pos = force->prev, *prev; pos != force; pos = prev) {
		prev = pos->prev;
		struct bpf_lru_node *node = node_of(pos);
		if (lru->del_from_htab(lru->del_arg, node)) {
			node_move_to_free(l, node, free_list, tgt_free_type);
			return 1;
		}
	}
	return 0;
}

void flush_local_pending(struct bpf_lru_list *l, struct bpf_lru_locallist *loc_l)
{
	struct list_head *pending = local_pending_list(loc_l);
	for (struct list_head *pos = pending->prev, *prev; pos != pending; pos = prev) {
		prev = pos->prev;
		struct bpf_lru_node *node = node_of(pos);
		node_move_in(l, node, node->ref ? BPF_LRU_LIST_T_ACTIVE : BPF_LRU_LIST_T_INACTIVE);
	}
}

void list_push_free(struct bpf_lru_list *l, struct bpf_lru_node *node)
{
	if (WARN_ON_ONCE(is_local_list_type(node->type)))
		return;
	unsigned long flags;
	spin_lock_irqsave(&l->lock, flags);
	node_move_to_free(l, node, &l->lists[BPF_LRU_LIST_T_FREE], BPF_LRU_LIST_T_FREE);
	spin_unlock_irqrestore(&l->lock, flags);
}

void pop_free_to_local(struct bpf_lru *lru, struct bpf_lru_locallist *loc_l)
{
	struct bpf_lru_list *l = &lru->common_lru.lru_list;
	spin_lock(&l->lock);
	// The lists age before this CPU's pending nodes join them: a node
	// looked up while pending goes to the active list and must not be
	// aged back out of it, and evicted, by the same refill.
	list_rotate(lru, l);
	flush_local_pending(l, loc_l);
	struct list_head *free = &l->lists[BPF_LRU_LIST_T_FREE];
	u32 nfree = 0;
	for (struct list_head *pos = free->next, *next; pos != free; pos = next) {
		next = pos->next;
		node_move_to_free(l, node_of(pos), local_free_list(loc_l), BPF_LRU_LOCAL_LIST_T_FREE);
		if (++nfree == local_free_target)
			break;
	}
	if (nfree < local_free_target)
		list_shrink(lru, l, local_free_target - nfree, local_free_list(loc_l), BPF_LRU_LOCAL_LIST_T_FREE);
	spin_unlock(&l->lock);
}

void set_hash(const struct bpf_lru *lru, struct bpf_lru_node *node, u32 hash)
{
	*reinterpret_cast<u32 *>(reinterpret_cast<char *>(node) + lru->hash_offset) = hash;
}

void local_list_add_pending(struct bpf_lru *lru, struct bpf_lru_locallist *loc_l, int cpu, struct bpf_lru_node *node,
			    u32 hash)
{
	set_hash(lru, node, hash);
	node->cpu = u16(cpu);
	node->type = BPF_LRU_LOCAL_LIST_T_PENDING;
	node->ref = 0;
	list_add(&node->list, local_pending_list(loc_l));
}

struct bpf_lru_node *local_list_pop_free(struct bpf_lru_locallist *loc_l)
{
	struct list_head *free = local_free_list(loc_l);
	if (list_empty(free))
		return nullptr;
	struct bpf_lru_node *node = node_of(free->next);
	list_del(&node->list);
	return node;
}

// The oldest pending node the table gives up, unreferenced ones first.
struct bpf_lru_node *local_list_pop_pending(struct bpf_lru *lru, struct bpf_lru_locallist *loc_l)
{
	struct list_head *pending = local_pending_list(loc_l);
	for (int pass = 0; pass < 2; pass++)
		for (struct list_head *pos = pending->prev; pos != pending; pos = pos->prev) {
			struct bpf_lru_node *node = node_of(pos);
			if ((!node->ref || pass) && lru->del_from_htab(lru->del_arg, node)) {
				list_del(&node->list);
				return node;
			}
		}
	return nullptr;
}

struct bpf_lru_node *percpu_lru_pop_free(struct bpf_lru *lru, u32 hash)
{
	struct bpf_lru_list *l = this_cpu_ptr(lru->percpu_lru);
	struct list_head *free = &l->lists[BPF_LRU_LIST_T_FREE];
	struct bpf_lru_node *node = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&l->lock, flags);
	list_rotate(lru, l);
	if (list_empty(free))
		list_shrink(lru, l, percpu_free_target, free, BPF_LRU_LIST_T_FREE);
	if (!list_empty(free)) {
		node = node_of(free->next);
		set_hash(lru, node, hash);
		node->ref = 0;
		node_move(l, node, BPF_LRU_LIST_T_INACTIVE);
	}
	spin_unlock_irqrestore(&l->lock, flags);
	return node;
}

struct bpf_lru_node *common_lru_pop_free(struct bpf_lru *lru, u32 hash)
{
	struct bpf_common_lru *clru = &lru->common_lru;
	int cpu = smp_processor_id();
	struct bpf_lru_locallist *loc_l = per_cpu_ptr(clru->local_list, cpu);
	unsigned long flags;
	spin_lock_irqsave(&loc_l->lock, flags);
	struct bpf_lru_node *node = local_list_pop_free(loc_l);
	if (!node) {
		pop_free_to_local(lru, loc_l);
		node = local_list_pop_free(loc_l);
	}
	if (node)
		local_list_add_pending(lru, loc_l, cpu, node, hash);
	spin_unlock_irqrestore(&loc_l->lock, flags);
	if (node)
		return node;

	// Nothing here: take a free or a pending node from a CPU's stock,
	// going round them once from where the last theft stopped.
	u16 first_steal = loc_l->next_steal, steal = first_steal;
	do {
		struct bpf_lru_locallist *steal_loc_l = per_cpu_ptr(clru->local_list, steal);
		spin_lock_irqsave(&steal_loc_l->lock, flags);
		node = local_list_pop_free(steal_loc_l);
		if (!node)
			node = local_list_pop_pending(lru, steal_loc_l);
		spin_unlock_irqrestore(&steal_loc_l->lock, flags);
		steal = u16((steal + 1) % num_possible_cpus());
	} while (!node && steal != first_steal);
	loc_l->next_steal = steal;
	if (node) {
		spin_lock_irqsave(&loc_l->lock, flags);
		local_list_add_pending(lru, loc_l, cpu, node, hash);
		spin_unlock_irqrestore(&loc_l->lock, flags);
	}
	return node;
}

void common_lru_push_free(struct bpf_lru *lru, struct bpf_lru_node *node)
{
	u8 type = READ_ONCE(node->type);
	if (WARN_ON_ONCE(type == BPF_LRU_LIST_T_FREE || type == BPF_LRU_LOCAL_LIST_T_FREE))
		return;
	if (type == BPF_LRU_LOCAL_LIST_T_PENDING) {
		struct bpf_lru_locallist *loc_l = per_cpu_ptr(lru->common_lru.local_list, node->cpu);
		unsigned long flags;
		spin_lock_irqsave(&loc_l->lock, flags);
		// A refill may have moved it to the shared lists meanwhile.
		if (node->type == BPF_LRU_LOCAL_LIST_T_PENDING) {
			node->type = BPF_LRU_LOCAL_LIST_T_FREE;
			node->ref = 0;
			list_move(&node->list, local_free_list(loc_l));
			spin_unlock_irqrestore(&loc_l->lock, flags);
			return;
		}
		spin_unlock_irqrestore(&loc_l->lock, flags);
	}
	list_push_free(&lru->common_lru.lru_list, node);
}

void percpu_lru_push_free(struct bpf_lru *lru, struct bpf_lru_node *node)
{
	struct bpf_lru_list *l = per_cpu_ptr(lru->percpu_lru, node->cpu);
	unsigned long flags;
	spin_lock_irqsave(&l->lock, flags);
	node_move_to_free(l, node, &l->lists[BPF_LRU_LIST_T_FREE], BPF_LRU_LIST_T_FREE);
	spin_unlock_irqrestore(&l->lock, flags);
}

void lru_list_init(struct bpf_lru_list *l)
{
	for (int i = 0; i < NR_BPF_LRU_LIST_T; i++)
		INIT_LIST_HEAD(&l->lists[i]);
	for (int i = 0; i < NR_BPF_LRU_LIST_COUNT; i++)
		l->counts[i] = 0;
	l->next_inactive_rotation = &l->lists[BPF_LRU_LIST_T_INACTIVE];
	spin_lock_init(&l->lock);
}

void lru_locallist_init(struct bpf_lru_locallist *loc_l, int cpu)
{
	for (int i = 0; i < NR_BPF_LRU_LOCAL_LIST_T; i++)
		INIT_LIST_HEAD(&loc_l->lists[i]);
	loc_l->next_steal = u16(cpu);
	spin_lock_init(&loc_l->lock);
}

void init_free_node(struct bpf_lru_node *node, struct list_head *free_list)
{
	node->type = BPF_LRU_LIST_T_FREE;
	node->ref = 0;
	list_add(&node->list, free_list);
}

} // namespace

extern "C" {

struct bpf_lru_node *bpf_lru_pop_free(struct bpf_lru *lru, u32 hash)
{
	return lru->percpu ? percpu_lru_pop_free(lru, hash) : common_lru_pop_free(lru, hash);
}

void bpf_lru_push_free(struct bpf_lru *lru, struct bpf_lru_node *node)
{
	if (lru->percpu)
		percpu_lru_push_free(lru, node);
	else
		common_lru_push_free(lru, node);
}

void bpf_lru_populate(struct bpf_lru *lru, void *buf, u32 node_offset, u32 elem_size, u32 nr_elems)
{
	char *p = static_cast<char *>(buf) + node_offset;
	if (!lru->percpu) {
		struct bpf_lru_list *l = &lru->common_lru.lru_list;
		for (u32 i = 0; i < nr_elems; i++, p += elem_size)
			init_free_node(reinterpret_cast<struct bpf_lru_node *>(p), &l->lists[BPF_LRU_LIST_T_FREE]);
		return;
	}
	u32 per_cpu = nr_elems / num_possible_cpus();
	u32 i = 0;
	int cpu;
	for_each_possible_cpu(cpu) {
		struct bpf_lru_list *l = per_cpu_ptr(lru->percpu_lru, cpu);
		// The last CPU also takes what the division left over.
		bool last = u32(cpu) + 1 == num_possible_cpus();
		for (u32 n = 0; i < nr_elems && (last || n < per_cpu); n++, i++, p += elem_size) {
			auto *node = reinterpret_cast<struct bpf_lru_node *>(p);
			node->cpu = u16(cpu);
			init_free_node(node, &l->lists[BPF_LRU_LIST_T_FREE]);
		}
	}
}

int bpf_lru_init(struct bpf_lru *lru, bool percpu, u32 hash_offset, del_from_htab_func del_from_htab, void *del_arg)
{
	int cpu;
	if (percpu) {
		lru->percpu_lru = alloc_percpu(struct bpf_lru_list);
		if (!lru->percpu_lru)
			return -ENOMEM;
		for_each_possible_cpu(cpu)
			lru_list_init(per_cpu_ptr(lru->percpu_lru, cpu));
		lru->nr_scans = percpu_nr_scans;
	} else {
		struct bpf_common_lru *clru = &lru->common_lru;
		clru->local_list = alloc_percpu(struct bpf_lru_locallist);
		if (!clru->local_list)
			return -ENOMEM;
		for_each_possible_cpu(cpu)
			lru_locallist_init(per_cpu_ptr(clru->local_list, cpu), cpu);
		lru_list_init(&clru->lru_list);
		lru->nr_scans = local_nr_scans;
	}
	lru->percpu = percpu;
	lru->del_from_htab = del_from_htab;
	lru->del_arg = del_arg;
	lru->hash_offset = hash_offset;
	return 0;
}

void bpf_lru_destroy(struct bpf_lru *lru)
{
	if (lru->percpu)
		free_percpu(lru->percpu_lru);
	else
		free_percpu(lru->common_lru.local_list);
}

} // extern "C"
