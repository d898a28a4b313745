// Local storage through an owner kind of the test's own (an object with
// a storage pointer and a charge account): creation's refusals, one value
// per map and owner, the storage that comes with the first value and goes
// with the last, update flags, charges given back, the 17th map sharing
// a cache slot yet finding its own values, and a map freed under owners
// that keep others' values.
#include "ovtest.h"

#include <ovrin/bpf.h>
#include <ovrin/bpf_local_storage.h>
#include <ovrin/err.h>
#include <ovrin/rcupdate.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>

namespace {

struct owner {
	struct bpf_local_storage *storage;
	u32 charged;
	u32 limit = 1u << 20;
};

int charge(struct bpf_map *, void *o, u32 size)
{
	auto *ow = static_cast<owner *>(o);
	if (ow->charged + size > ow->limit)
		return -ENOMEM;
	ow->charged += size;
	return 0;
}

void uncharge(struct bpf_map *, void *o, u32 size)
{
	static_cast<owner *>(o)->charged -= size;
}

void **storage_ptr(void *o)
{
	return reinterpret_cast<void **>(&static_cast<owner *>(o)->storage);
}

const struct bpf_map_ops owner_map_ops = {
	.map_local_storage_charge = charge,
	.map_local_storage_uncharge = uncharge,
	.map_owner_storage_ptr = storage_ptr,
};

struct bpf_local_storage_cache cache;

union bpf_attr storage_attr(u32 value_size = 8)
{
	union bpf_attr attr = {};
	attr.map_type = BPF_MAP_TYPE_SK_STORAGE;
	attr.key_size = 4;
	attr.value_size = value_size;
	attr.map_flags = BPF_F_NO_PREALLOC;
	attr.btf_key_type_id = 1;
	attr.btf_value_type_id = 2;
	return attr;
}

// A map of the test's owner kind with its cache slot.
struct storage_map {
	struct bpf_local_storage_map *smap = nullptr;
	explicit storage_map(bool open_now = true)
	{
		if (open_now)
			open();
	}
	~storage_map() { close(); }
	void open()
	{
		union bpf_attr attr = storage_attr();
		smap = bpf_local_storage_map_alloc(&attr);
		BUG_ON(IS_ERR(smap));
		smap->map.ops = &owner_map_ops;
		smap->map.spin_lock_off = -EINVAL;
		smap->cache_idx = bpf_local_storage_cache_idx_get(&cache);
	}
	void close()
	{
		if (!smap)
			return;
		struct bpf_map_memory mem = smap->map.memory;
		bpf_local_storage_cache_idx_free(&cache, smap->cache_idx);
		bpf_local_storage_map_free(smap);
		bpf_map_charge_finish(&mem);
		smap = nullptr;
	}
	storage_map(const storage_map &) = delete;
	storage_map &operator=(const storage_map &) = delete;

	long update(owner &o, u64 v, u64 flags = BPF_ANY) const
	{
		struct bpf_local_storage_data *d = bpf_local_storage_update(&o, smap, &v, flags);
		return IS_ERR(d) ? PTR_ERR(d) : 0;
	}
	// The owner's value, or -ENOENT.
	long long get(const owner &o, bool cacheit = true) const
	{
		if (!o.storage)
			return -ENOENT;
		struct bpf_local_storage_data *d = bpf_local_storage_lookup(o.storage, smap, cacheit);
		if (!d)
			return -ENOENT;
		u64 v;
		memcpy(&v, d->data, 8);
		return (long long)v;
	}
	long remove(owner &o) const
	{
		if (!o.storage)
			return -ENOENT;
		struct bpf_local_storage_data *d = bpf_local_storage_lookup(o.storage, smap, false);
		if (!d)
			return -ENOENT;
		bpf_selem_unlink(container_of(d, struct bpf_local_storage_elem, sdata));
		return 0;
	}
};

u32 elem_charge(const storage_map &m)
{
	return m.smap->elem_size;
}

} // namespace

OVTEST(bpf_local_storage, creation_checks)
{
	static const struct {
		const char *what;
		u32 flags, max_entries, key_size, value_size, key_id, value_id;
		int err;
	} rows[] = {
		{"good", BPF_F_NO_PREALLOC, 0, 4, 8, 1, 2, 0},
		{"clone", BPF_F_NO_PREALLOC | BPF_F_CLONE, 0, 4, 8, 1, 2, 0},
		{"largest value", BPF_F_NO_PREALLOC, 0, 4, 65471, 1, 2, 0},
		{"value too large", BPF_F_NO_PREALLOC, 0, 4, 65472, 1, 2, -E2BIG},
		{"entries", BPF_F_NO_PREALLOC, 1, 4, 8, 1, 2, -EINVAL},
		{"preallocated", 0, 0, 4, 8, 1, 2, -EINVAL},
		{"other flag", BPF_F_NO_PREALLOC | BPF_F_RDONLY, 0, 4, 8, 1, 2, -EINVAL},
		{"clone alone", BPF_F_CLONE, 0, 4, 8, 1, 2, -EINVAL},
		{"key of 8", BPF_F_NO_PREALLOC, 0, 8, 8, 1, 2, -EINVAL},
		{"no value", BPF_F_NO_PREALLOC, 0, 4, 0, 1, 2, -EINVAL},
		{"no key type", BPF_F_NO_PREALLOC, 0, 4, 8, 0, 2, -EINVAL},
		{"no value type", BPF_F_NO_PREALLOC, 0, 4, 8, 1, 0, -EINVAL},
	};
	for (const auto &row : rows) {
		union bpf_attr attr = storage_attr(row.value_size);
		attr.map_flags = row.flags;
		attr.max_entries = row.max_entries;
		attr.key_size = row.key_size;
		attr.btf_key_type_id = row.key_id;
		attr.btf_value_type_id = row.value_id;
		int err = bpf_local_storage_map_alloc_check(&attr);
		if (err != row.err)
			ovtest_printf("%s: %d\n", row.what, err);
		EXPECT_EQ(err, row.err);
	}
}

// The first value brings the storage and both charges; the last value's
// removal takes them away, and the next value makes a new storage.
OVTEST(bpf_local_storage, storage_comes_and_goes_with_values)
{
	storage_map a, b;
	owner o = {};
	EXPECT_EQ(a.update(o, 1, BPF_EXIST), -ENOENT);
	EXPECT_TRUE(o.storage == nullptr);
	EXPECT_EQ(o.charged, 0u);
	EXPECT_EQ(a.update(o, 1, BPF_NOEXIST), 0);
	ASSERT_TRUE(o.storage != nullptr);
	EXPECT_EQ(o.charged, sizeof(struct bpf_local_storage) + elem_charge(a));
	EXPECT_EQ(b.update(o, 2), 0);
	EXPECT_EQ(a.update(o, 3, BPF_NOEXIST), -EEXIST);
	EXPECT_EQ(b.update(o, 4, BPF_EXIST), 0);
	EXPECT_EQ(a.update(o, 5, BPF_EXIST + 1), -EINVAL);
	EXPECT_EQ(a.update(o, 5, BPF_F_LOCK), -EINVAL);
	EXPECT_EQ(a.get(o), 1);
	EXPECT_EQ(b.get(o), 4);
	// A replacement takes over the old value's charge.
	EXPECT_EQ(o.charged, sizeof(struct bpf_local_storage) + elem_charge(a) + elem_charge(b));

	EXPECT_EQ(a.remove(o), 0);
	EXPECT_EQ(a.get(o), -ENOENT);
	EXPECT_EQ(a.remove(o), -ENOENT);
	EXPECT_TRUE(o.storage != nullptr);
	EXPECT_EQ(b.remove(o), 0);
	EXPECT_TRUE(o.storage == nullptr);
	EXPECT_EQ(o.charged, 0u);
	EXPECT_EQ(b.update(o, 6), 0);
	EXPECT_EQ(b.get(o), 6);
	EXPECT_EQ(b.remove(o), 0);
	synchronize_rcu();
}

// An owner whose account refuses: nothing is created, nothing stays
// charged.
OVTEST(bpf_local_storage, a_refused_charge_leaves_nothing)
{
	storage_map m;
	static const u32 limits[] = {0, sizeof(struct bpf_local_storage) - 1};
	for (u32 limit : limits) {
		owner o = {};
		o.limit = limit + (limit ? elem_charge(m) : 0);
		EXPECT_TRUE(m.update(o, 1) < 0);
		EXPECT_TRUE(o.storage == nullptr);
		EXPECT_EQ(o.charged, 0u);
	}
}

// Seventeen maps on sixteen slots: the last shares the least used slot
// (the first), and each map still finds its own value on every owner,
// cached or not.
OVTEST(bpf_local_storage, the_seventeenth_map_shares_a_slot)
{
	memset(&cache, 0, sizeof(cache));
	spin_lock_init(&cache.idx_lock);
	// Each map is charged a page of locked memory.
	unsigned long saved_limit = current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur;
	current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = RLIM_INFINITY;
	constexpr u32 n = 17;
	storage_map maps[n] = {storage_map(false), storage_map(false), storage_map(false), storage_map(false),
			       storage_map(false), storage_map(false), storage_map(false), storage_map(false),
			       storage_map(false), storage_map(false), storage_map(false), storage_map(false),
			       storage_map(false), storage_map(false), storage_map(false), storage_map(false),
			       storage_map(false)};
	for (auto &m : maps)
		m.open();
	for (u32 i = 0; i < 16; i++)
		EXPECT_EQ(maps[i].smap->cache_idx, i);
	EXPECT_EQ(maps[16].smap->cache_idx, 0u);
	owner owners[2] = {};
	for (u32 round = 0; round < 2; round++)
		for (u32 i = 0; i < n; i++)
			for (u32 k = 0; k < 2; k++) {
				if (!round)
					EXPECT_EQ(maps[i].update(owners[k], 100 * k + i), 0);
				EXPECT_EQ(maps[i].get(owners[k]), 100 * k + i);
				// The slot's other map, in between.
				if (round)
					EXPECT_EQ(maps[i == 0 ? 16 : 0].get(owners[k]), 100 * k + (i == 0 ? 16 : 0));
			}
	// A slot freed is the next one given out.
	maps[5].close();
	storage_map again;
	EXPECT_EQ(again.smap->cache_idx, 5u);
	again.close();
	for (auto &m : maps)
		m.close();
	current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = saved_limit;
	// The maps took their values with them, and the owners' storage.
	EXPECT_TRUE(owners[0].storage == nullptr && owners[1].storage == nullptr);
	EXPECT_EQ(owners[0].charged + owners[1].charged, 0u);
}

// A map freed while owners hold its values and another map's.
OVTEST(bpf_local_storage, freeing_a_map_under_owners)
{
	storage_map keep;
	owner o = {};
	{
		storage_map gone;
		EXPECT_EQ(gone.update(o, 1), 0);
		EXPECT_EQ(keep.update(o, 2), 0);
		EXPECT_EQ(gone.get(o), 1);
	}
	ASSERT_TRUE(o.storage != nullptr);
	EXPECT_EQ(keep.get(o), 2);
	EXPECT_EQ(o.charged, sizeof(struct bpf_local_storage) + elem_charge(keep));
	EXPECT_EQ(keep.remove(o), 0);
	EXPECT_TRUE(o.storage == nullptr);
	synchronize_rcu();
}
