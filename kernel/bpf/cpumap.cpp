// CPU maps: XDP redirect targets that hand frames to a kernel thread of
// the slot's processor ("cpumap/<cpu>/map:<id>"), which turns them into
// packet buffers off the receiving path.  One slot per processor (one,
// key 0, on this build); a slot's value is its frame ring's length and,
// with 8-byte values, an XDP program the thread runs, read back by ID.
// An entry is held by its slot and by its thread: after leaving its
// slot and a grace period, a work item waits for every pending RCU
// callback and stops the thread, and the last reference frees it.
#include <ovrin/atomic.h>
#include <ovrin/bpf.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/kthread.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>
#include <asm/cmpxchg.h>

#include "cpumap.h"

// The build's processors: a map has at most this many slots.
constexpr u32 cpumap_cpus = 1;
constexpr u32 cpumap_max_qsize = 16384;

namespace {

struct bpf_cpu_map {
	struct bpf_map map;
	struct bpf_cpu_map_entry **cpu_map;
};

struct bpf_cpu_map *cmap_of(struct bpf_map *map)
{
	return container_of(map, struct bpf_cpu_map, map);
}

struct bpf_map *map_err(long err)
{
	return static_cast<struct bpf_map *>(ERR_PTR(err));
}

struct bpf_map *cpu_map_alloc(union bpf_attr *attr)
{
	if (!bpf_capable())
		return map_err(-EPERM);
	if (attr->max_entries == 0 || attr->key_size != 4 ||
	    (attr->value_size != 4 && attr->value_size != sizeof(struct bpf_cpumap_val)) ||
	    (attr->map_flags & ~u32(BPF_F_NUMA_NODE)))
		return map_err(-EINVAL);
	auto *cmap = static_cast<struct bpf_cpu_map *>(kzalloc(sizeof(struct bpf_cpu_map), GFP_USER));
	if (!cmap)
		return map_err(-ENOMEM);
	bpf_map_init_from_attr(&cmap->map, attr);
	int err = -E2BIG;
	u64 cost = u64(cmap->map.max_entries) * sizeof(struct bpf_cpu_map_entry *);
	if (cmap->map.max_entries > cpumap_cpus)
		goto free_cmap;
	err = bpf_map_charge_init(&cmap->map.memory, cost);
	if (err)
		goto free_cmap;
	cmap->cpu_map = static_cast<struct bpf_cpu_map_entry **>(bpf_map_area_alloc(cost, cmap->map.numa_node));
	if (!cmap->cpu_map) {
		bpf_map_charge_finish(&cmap->map.memory);
		err = -ENOMEM;
		goto free_cmap;
	}
	memset(cmap->cpu_map, 0, size_t(cost));
	return &cmap->map;
free_cmap:
	kfree(cmap);
	return map_err(err);
}

void cpu_map_kthread_stop(struct work_struct *work)
{
	auto *rcpu = container_of(work, struct bpf_cpu_map_entry, kthread_stop_wq);
	// The entry's last flush is done once every pending callback ran.
	rcu_barrier();
	kthread_stop(rcpu->kthread);
}

void __cpu_map_entry_free(struct rcu_head *rcu)
{
	auto *rcpu = container_of(rcu, struct bpf_cpu_map_entry, rcu);
	free_percpu(rcpu->bulkq);
	rcpu->bulkq = nullptr;
	put_cpu_map_entry(rcpu);
}

void __cpu_map_entry_replace(struct bpf_cpu_map *cmap, u32 key, struct bpf_cpu_map_entry *rcpu)
{
	struct bpf_cpu_map_entry *old = xchg(&cmap->cpu_map[key], rcpu);
	if (!old)
		return;
	call_rcu(&old->rcu, __cpu_map_entry_free);
	INIT_WORK(&old->kthread_stop_wq, cpu_map_kthread_stop);
	schedule_work(&old->kthread_stop_wq);
}

// Any failure, a program of the wrong kind included, is -ENOMEM.
struct bpf_cpu_map_entry *__cpu_map_entry_alloc(const struct bpf_cpumap_val *value, u32 cpu, int map_id)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NOWARN;
	auto *rcpu = static_cast<struct bpf_cpu_map_entry *>(kzalloc(sizeof(struct bpf_cpu_map_entry), gfp));
	if (!rcpu)
		return nullptr;
	rcpu->bulkq = alloc_percpu(struct xdp_bulk_queue);
	if (!rcpu->bulkq)
		goto free_rcu;
	unsigned int c;
	for_each_possible_cpu(c)
		per_cpu_ptr(rcpu->bulkq, c)->obj = rcpu;
	rcpu->queue = static_cast<void **>(kcalloc(value->qsize, sizeof(void *), gfp));
	if (!rcpu->queue)
		goto free_bulkq;
	rcpu->qsize = value->qsize;
	spin_lock_init(&rcpu->producer_lock);
	rcpu->cpu = cpu;
	rcpu->map_id = map_id;
	rcpu->value.qsize = value->qsize;
	if (value->bpf_prog.fd > 0) {
		struct bpf_prog *prog = bpf_prog_get_type_dev(u32(value->bpf_prog.fd), BPF_PROG_TYPE_XDP, false);
		if (IS_ERR(prog))
			goto free_queue;
		if (prog->expected_attach_type != BPF_XDP_CPUMAP) {
			bpf_prog_put(prog);
			goto free_queue;
		}
		rcpu->prog = prog;
		rcpu->value.bpf_prog.id = prog->aux->id;
	}
	rcpu->kthread = kthread_create_on_node(cpu_map_kthread_run, rcpu, -1, "cpumap/%d/map:%d", int(cpu), map_id);
	if (IS_ERR(rcpu->kthread))
		goto free_prog;
	atomic_set(&rcpu->refcnt, 2);
	kthread_bind(rcpu->kthread, cpu);
	wake_up_process(rcpu->kthread);
	return rcpu;
free_prog:
	if (rcpu->prog)
		bpf_prog_put(rcpu->prog);
free_queue:
	kfree(rcpu->queue);
free_bulkq:
	free_percpu(rcpu->bulkq);
free_rcu:
	kfree(rcpu);
	return nullptr;
}

int cpu_map_update_elem(struct bpf_map *map, void *key, void *value, u64 flags)
{
	struct bpf_cpu_map *cmap = cmap_of(map);
	struct bpf_cpumap_val val = {};
	memcpy(&val, value, map->value_size);
	u32 key_cpu = *static_cast<u32 *>(key);
	if (flags > BPF_EXIST)
		return -EINVAL;
	if (key_cpu >= map->max_entries)
		return -E2BIG;
	if (flags == BPF_NOEXIST)
		return -EEXIST;
	if (val.qsize > cpumap_max_qsize)
		return -EOVERFLOW;
	if (key_cpu >= cpumap_cpus)
		return -ENODEV;
	struct bpf_cpu_map_entry *rcpu = nullptr;
	if (val.qsize) {
		rcpu = __cpu_map_entry_alloc(&val, key_cpu, int(map->id));
		if (!rcpu)
			return -ENOMEM;
		rcpu->cmap = map;
	}
	rcu_read_lock();
	__cpu_map_entry_replace(cmap, key_cpu, rcpu);
	rcu_read_unlock();
	return 0;
}

int cpu_map_delete_elem(struct bpf_map *map, void *key)
{
	u32 key_cpu = *static_cast<u32 *>(key);
	if (key_cpu >= map->max_entries)
		return -EINVAL;
	__cpu_map_entry_replace(cmap_of(map), key_cpu, nullptr);
	return 0;
}

void *cpu_map_lookup_elem(struct bpf_map *map, void *key)
{
	struct bpf_cpu_map_entry *rcpu = __cpu_map_lookup_elem(map, *static_cast<u32 *>(key));
	return rcpu ? &rcpu->value : nullptr;
}

int cpu_map_get_next_key(struct bpf_map *map, void *key, void *next_key)
{
	u32 index = key ? *static_cast<u32 *>(key) : U32_MAX;
	auto *next = static_cast<u32 *>(next_key);
	if (index >= map->max_entries) {
		*next = 0;
		return 0;
	}
	if (index == map->max_entries - 1)
		return -ENOENT;
	*next = index + 1;
	return 0;
}

void cpu_map_free(struct bpf_map *map)
{
	struct bpf_cpu_map *cmap = cmap_of(map);
	bpf_clear_redirect_map(map);
	synchronize_rcu();
	for (u32 i = 0; i < map->max_entries; i++)
		if (cmap->cpu_map[i])
			__cpu_map_entry_replace(cmap, i, nullptr);
	bpf_map_area_free(cmap->cpu_map);
	kfree(cmap);
}

// Where the parse of the kernel's own type information leaves the map
// structure's type ID.
int cpu_map_btf_id;

} // namespace

extern "C" {

void put_cpu_map_entry(struct bpf_cpu_map_entry *rcpu)
{
	if (!atomic_dec_and_test(&rcpu->refcnt))
		return;
	if (rcpu->prog)
		bpf_prog_put(rcpu->prog);
	// The thread drained the ring before it let go.
	cpu_map_ring_cleanup(rcpu);
	kfree(rcpu->queue);
	kfree(rcpu);
}

struct bpf_cpu_map_entry *__cpu_map_lookup_elem(struct bpf_map *map, u32 key)
{
	if (key >= map->max_entries)
		return nullptr;
	return READ_ONCE(cmap_of(map)->cpu_map[key]);
}

bool cpu_map_prog_allowed(struct bpf_map *map)
{
	return map->map_type == BPF_MAP_TYPE_CPUMAP && map->value_size != 4;
}

constinit const struct bpf_map_ops cpu_map_ops = {
	.map_alloc = cpu_map_alloc,
	.map_free = cpu_map_free,
	.map_get_next_key = cpu_map_get_next_key,
	.map_lookup_elem = cpu_map_lookup_elem,
	.map_update_elem = cpu_map_update_elem,
	.map_delete_elem = cpu_map_delete_elem,
	.map_check_btf = map_check_no_btf,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_cpu_map",
	.map_btf_id = &cpu_map_btf_id,
};

} // extern "C"
