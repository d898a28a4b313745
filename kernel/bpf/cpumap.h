// CPU maps' internals shared by the map and its frame path.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bpf.h>
#include <ovrin/list.h>
#include <ovrin/percpu.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/workqueue.h>

struct xdp_frame;

// Frames a CPU's queue of an entry holds before they go into the ring.
#define CPU_MAP_BULK_SIZE 8

struct bpf_cpu_map_entry;

// One entry's frames on one CPU: listed on the CPU's flush list
// (flush_node.prev null while not).
struct xdp_bulk_queue {
	void *q[CPU_MAP_BULK_SIZE];
	struct list_head flush_node;
	struct bpf_cpu_map_entry *obj;
	unsigned int count;
};

struct bpf_cpu_map_entry {
	u32 cpu;
	int map_id;
	struct bpf_map *cmap;
	struct xdp_bulk_queue __percpu *bulkq;
	// The frame ring: qsize slots, a null slot is free.  Producers
	// (flushes) hold producer_lock; the entry's thread alone consumes.
	void **queue;
	u32 qsize;
	u32 producer;
	u32 consumer;
	spinlock_t producer_lock;
	struct task_struct *kthread;
	struct bpf_cpumap_val value;
	struct bpf_prog *prog;
	// One for the slot, one for the thread.
	atomic_t refcnt;
	struct rcu_head rcu;
	struct work_struct kthread_stop_wq;
};

__BEGIN_DECLS
// Drops a reference; the last frees the entry.
void put_cpu_map_entry(struct bpf_cpu_map_entry *rcpu);
// The entry's thread: frames from the ring through the entry's program
// into packet buffers for the stack, until stopped with the ring empty.
int cpu_map_kthread_run(void *data);
// Frames still in a ring the entry is freed with go back, with a warning.
void cpu_map_ring_cleanup(struct bpf_cpu_map_entry *rcpu);
__END_DECLS
