// The LRU allocator's lists kept whole through a long run of what a table
// does to them: new keys, deletes, look-ups, replacements and a node held
// between its allocation and its insertion.  After every step each node
// is on exactly one list of the type it records, the counts match the
// lists, the inactive walk's resume point is on the inactive list, and no
// node the table holds is handed out again.
#include "kernel/bpf/bpf_lru_list.h"

#include <ovrin/bug.h>
#include <ovrin/percpu.h>
#include <ovrin/sprintf.h>

#include "ovtest.h"

namespace {

struct lru_elem {
	struct bpf_lru_node node;
	u32 hash;
	bool in_table;
};

constexpr u32 nr_elems = 7;

struct lru_run {
	struct bpf_lru lru = {};
	struct lru_elem elems[nr_elems] = {};
	bool percpu;
	u32 seed;

	static bool del_from_htab(void *, struct bpf_lru_node *node)
	{
		auto *e = container_of(node, struct lru_elem, node);
		if (!e->in_table)
			return false;
		e->in_table = false;
		return true;
	}

	lru_run(bool percpu_lists, u32 first_seed) : percpu(percpu_lists), seed(first_seed)
	{
		BUG_ON(bpf_lru_init(&lru, percpu, offsetof(struct lru_elem, hash) - offsetof(struct lru_elem, node),
				    del_from_htab, this));
		bpf_lru_populate(&lru, elems, offsetof(struct lru_elem, node), sizeof(struct lru_elem), nr_elems);
	}
	~lru_run() { bpf_lru_destroy(&lru); }

	u32 next()
	{
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	}

	struct bpf_lru_list *list() { return percpu ? per_cpu_ptr(lru.percpu_lru, 0) : &lru.common_lru.lru_list; }

	// The nodes of one list, each marked seen; what is wrong, or nullptr.
	const char *walk(struct list_head *head, u8 type, u32 *n, bool *seen)
	{
		*n = 0;
		for (struct list_head *pos = head->next; pos != head; pos = pos->next) {
			if (*n == nr_elems)
				return "a list that does not come back to its head";
			if (pos->next->prev != pos)
				return "a broken link";
			auto *e = container_of(pos, struct lru_elem, node.list);
			u32 i = u32(e - elems);
			if (i >= nr_elems)
				return "a list holding something other than a node";
			if (seen[i])
				return "a node on two lists";
			seen[i] = true;
			if (e->node.type != type)
				return "a node whose type is not its list's";
			++*n;
		}
		return nullptr;
	}

	const char *check()
	{
		bool seen[nr_elems] = {};
		struct bpf_lru_list *l = list();
		u32 n, total = 0;
		for (u8 t = 0; t < NR_BPF_LRU_LIST_T; t++) {
			if (const char *err = walk(&l->lists[t], t, &n, seen))
				return err;
			if (t < NR_BPF_LRU_LIST_COUNT && l->counts[t] != n)
				return "a count that is not its list's length";
			total += n;
		}
		if (!percpu) {
			struct bpf_lru_locallist *loc_l = per_cpu_ptr(lru.common_lru.local_list, 0);
			for (u8 t = 0; t < NR_BPF_LRU_LOCAL_LIST_T; t++) {
				if (const char *err =
					    walk(&loc_l->lists[t], u8(BPF_LRU_LOCAL_LIST_T_FREE + t), &n, seen))
					return err;
				total += n;
			}
		}
		if (total != nr_elems)
			return "a node on no list";
		struct list_head *inactive = &l->lists[BPF_LRU_LIST_T_INACTIVE];
		bool on_inactive = l->next_inactive_rotation == inactive;
		for (struct list_head *pos = inactive->next; pos != inactive && !on_inactive; pos = pos->next)
			on_inactive = pos == l->next_inactive_rotation;
		if (!on_inactive)
			return "a resume point off the inactive list";
		for (const auto &e : elems)
			if (e.in_table &&
			    (e.node.type == BPF_LRU_LIST_T_FREE || e.node.type == BPF_LRU_LOCAL_LIST_T_FREE))
				return "a node the table holds on a free list";
		return nullptr;
	}

	struct lru_elem *random_in_table()
	{
		u32 start = next() % nr_elems;
		for (u32 i = 0; i < nr_elems; i++) {
			struct lru_elem *e = &elems[(start + i) % nr_elems];
			if (e->in_table)
				return e;
		}
		return nullptr;
	}

	// A node for a new key, or nullptr; a node the table still holds
	// must never come out.
	struct lru_elem *pop(u32 hash, const char **err)
	{
		struct bpf_lru_node *node = bpf_lru_pop_free(&lru, hash);
		if (!node)
			return nullptr;
		auto *e = container_of(node, struct lru_elem, node);
		if (e->in_table)
			*err = "a node the table holds handed out";
		if (e->hash != hash)
			*err = "a node handed out without its hash";
		return e;
	}
};

} // namespace

OVTEST(bpf_lru_lists, stay_whole_through_a_table_s_work)
{
	static const bool modes[] = {false, true};
	static const u32 seeds[] = {0x2545f491u, 0x9e3779b9u, 0x1b873593u};
	for (bool percpu : modes)
		for (u32 seed : seeds) {
			lru_run r(percpu, seed);
			struct lru_elem *held = nullptr;
			for (u32 step = 0; step < 20000; step++) {
				const char *err = nullptr;
				struct lru_elem *e;
				switch (r.next() % 8) {
				case 0:
				case 1:
					// A new key.
					if ((e = r.pop(step, &err)))
						e->in_table = true;
					break;
				case 2:
					if ((e = r.random_in_table())) {
						e->in_table = false;
						bpf_lru_push_free(&r.lru, &e->node);
					}
					break;
				case 3:
				case 4:
					if ((e = r.random_in_table()))
						bpf_lru_node_set_ref(&e->node);
					break;
				case 5:
					// A key replaced: the new node inherits the old one's
					// look-ups, the old one goes back.
					if ((e = r.random_in_table())) {
						struct lru_elem *n = r.pop(e->hash, &err);
						if (n) {
							n->in_table = true;
							bpf_lru_node_set_ref(&n->node);
							if (e->in_table) {
								e->in_table = false;
								bpf_lru_push_free(&r.lru, &e->node);
							}
						}
					}
					break;
				case 6:
					// A node taken and held, as an update holds it
					// while an interrupt's program takes more.
					if (!held)
						held = r.pop(step, &err);
					break;
				case 7:
					if (held) {
						if (r.next() & 1)
							held->in_table = true;
						else
							bpf_lru_push_free(&r.lru, &held->node);
						held = nullptr;
					}
					break;
				}
				if (!err)
					err = r.check();
				if (err) {
					char what[96];
					snprintf(what, sizeof what, "%s lists, seed %#x, step %u",
						 percpu ? "per-CPU" : "shared", seed, step);
					ovtest_fail(t, __FILE__, __LINE__, what, err);
					break;
				}
			}
		}
}

// Four of seven nodes looked up since they were handed out, then one
// more wanted: the three others make way, whichever lists hold them.
OVTEST(bpf_lru_lists, the_used_majority_keeps_its_second_chance)
{
	static const bool modes[] = {false, true};
	for (bool percpu : modes) {
		lru_run r(percpu, 1);
		const char *err = nullptr;
		struct lru_elem *got[nr_elems];
		for (u32 i = 0; i < nr_elems; i++) {
			got[i] = r.pop(i, &err);
			ASSERT_TRUE(got[i] != nullptr);
			got[i]->in_table = true;
		}
		for (u32 i = 0; i < 4; i++)
			bpf_lru_node_set_ref(&got[i]->node);
		struct lru_elem *e = r.pop(100, &err);
		ASSERT_TRUE(e != nullptr);
		EXPECT_TRUE(err == nullptr);
		u32 kept = 0;
		for (u32 i = 0; i < 4; i++)
			kept += got[i]->in_table;
		EXPECT_EQ(kept, 4u);
	}
}
