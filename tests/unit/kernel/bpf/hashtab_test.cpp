// Hash tables as programs use them, and the LRU allocator under them: a
// key a program looked up outlives a stream of new keys (the second
// chance), where one only user space read does not; an allocator whose
// owner gives up no node hands out nothing; a node given back twice
// changes nothing; per-CPU lists on one processor.
#include "bpf_fixture.h"
#include "bpf_maps.h"
#include "kernel/bpf/bpf_lru_list.h"

#include <ovrin/bpf.h>
#include <ovrin/slab.h>

namespace {

u64 addr(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

// An element as the LRU sees it: the node and the hash it writes.
struct lru_elem {
	struct bpf_lru_node node;
	u32 hash;
	bool in_table;
};

struct lru_fixture {
	static constexpr u32 n = 6;
	struct bpf_lru lru = {};
	struct lru_elem elems[n] = {};
	// Every node the owner is asked to give up, and whether it may.
	u32 asked = 0;
	bool refuse = false;

	static bool del_from_htab(void *arg, struct bpf_lru_node *node)
	{
		auto *f = static_cast<lru_fixture *>(arg);
		auto *e = container_of(node, struct lru_elem, node);
		f->asked++;
		if (f->refuse || !e->in_table)
			return false;
		e->in_table = false;
		return true;
	}

	explicit lru_fixture(bool percpu)
	{
		BUG_ON(bpf_lru_init(&lru, percpu, offsetof(struct lru_elem, hash) - offsetof(struct lru_elem, node),
				    del_from_htab, this));
		bpf_lru_populate(&lru, elems, offsetof(struct lru_elem, node), sizeof(struct lru_elem), n);
	}
	~lru_fixture() { bpf_lru_destroy(&lru); }

	struct lru_elem *pop(u32 hash)
	{
		struct bpf_lru_node *node = bpf_lru_pop_free(&lru, hash);
		if (!node)
			return nullptr;
		auto *e = container_of(node, struct lru_elem, node);
		e->in_table = true;
		return e;
	}
};

const bool both_modes[] = {false, true};

} // namespace

// Through the helper a program calls: the looked-up key keeps its place
// while twenty new keys push the others out.
OVTEST(bpf_hashtab, a_key_a_program_looks_up_survives_new_keys)
{
	static const struct {
		const char *how;
		bool by_program, by_user;
		bool kept;
	} rows[] = {
		{"looked up by a program", true, false, true},
		{"read by user space only", false, true, false},
		{"never looked up", false, false, false},
	};
	static const u32 lru_modes[] = {0, BPF_F_NO_COMMON_LRU};
	for (u32 flags : lru_modes) {
		for (const auto &r : rows) {
			bpftest::map_fd m(BPF_MAP_TYPE_LRU_HASH, 8, 8, flags);
			ASSERT_TRUE(m.fd >= 0);
			u64 map = addr(m.map());
			u64 v = 0;
			for (u32 k = 0; k < 8; k++) {
				v = k;
				ASSERT_EQ(m.update(k, &v), 0);
			}
			u32 key = 0;
			if (r.by_program)
				EXPECT_NE(bpf_map_lookup_elem(map, addr(&key), 0, 0, 0), 0u);
			if (r.by_user)
				EXPECT_EQ(m.lookup(0, &v), 0);
			for (u32 k = 100; k < 120; k++) {
				v = k;
				ASSERT_EQ(m.update(k, &v), 0);
				// A program keeps using it.
				if (r.by_program)
					bpf_map_lookup_elem(map, addr(&key), 0, 0, 0);
			}
			// The row's name when kept, so a failure names the row.
			EXPECT_STREQ(m.lookup(0, &v) == 0 ? r.how : "evicted", r.kept ? r.how : "evicted");
			v = 0;
			EXPECT_EQ(m.lookup(119, &v), 0);
			EXPECT_EQ(v, 119u);
		}
	}
}

// When the owner gives up none of the nodes it holds, the allocator has
// nothing to hand out; once it does, allocation resumes.
OVTEST(bpf_hashtab, all_nodes_busy_gives_nothing)
{
	for (bool percpu : both_modes) {
		lru_fixture f(percpu);
		for (u32 i = 0; i < lru_fixture::n; i++) {
			struct lru_elem *e = f.pop(i);
			ASSERT_TRUE(e != nullptr);
			EXPECT_EQ(e->hash, i);
		}
		f.refuse = true;
		EXPECT_TRUE(f.pop(99) == nullptr);
		EXPECT_TRUE(f.asked > 0);
		f.refuse = false;
		struct lru_elem *e = f.pop(7);
		ASSERT_TRUE(e != nullptr);
		EXPECT_EQ(e->hash, 7u);
	}
}

// A node given back is free once: giving it back again changes no list.
OVTEST(bpf_hashtab, a_node_given_back_twice)
{
	for (bool percpu : both_modes) {
		lru_fixture f(percpu);
		struct lru_elem *a = f.pop(1);
		ASSERT_TRUE(a != nullptr);
		bpf_lru_push_free(&f.lru, &a->node);
		u8 type = a->node.type;
		struct list_head *prev = a->node.list.prev, *next = a->node.list.next;
		bpf_lru_push_free(&f.lru, &a->node);
		EXPECT_EQ(a->node.type, type);
		EXPECT_TRUE(a->node.list.prev == prev && a->node.list.next == next);
		// All six still come out, each once.
		u32 seen = 0;
		for (u32 i = 0; i < lru_fixture::n; i++) {
			struct lru_elem *e = f.pop(i);
			ASSERT_TRUE(e != nullptr);
			seen |= 1u << (e - f.elems);
		}
		EXPECT_EQ(seen, (1u << lru_fixture::n) - 1);
	}
}

// One processor: per-CPU lists put every node on CPU 0's free list.
OVTEST(bpf_hashtab, per_cpu_lists_on_one_processor)
{
	lru_fixture f(true);
	struct bpf_lru_list *l = per_cpu_ptr(f.lru.percpu_lru, 0);
	u32 n = 0;
	struct list_head *pos;
	list_for_each(pos, &l->lists[BPF_LRU_LIST_T_FREE])
		n++;
	EXPECT_EQ(n, lru_fixture::n);
	for (const auto &e : f.elems)
		EXPECT_EQ(e.node.cpu, 0u);
}
