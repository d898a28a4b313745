// Performance events' records: event sources (PMUs), address filters,
// the per-event hardware state, samples with their raw data, branches
// and registers, ring buffers and their writers, events, contexts and
// call chains.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/dcache.h>
#include <ovrin/hrtimer.h>
#include <ovrin/irq_work.h>
#include <ovrin/jump_label.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <ovrin/spinlock.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/perf_event.h>

struct attribute_group;
struct bpf_prog;
struct cgroup;
struct device;
struct event_filter;
struct fasync_struct;
struct fd;
struct ftrace_ops;
struct file;
struct file_operations;
struct inode;
struct module;
struct pid_namespace;
struct task_struct;
struct page;
struct pt_regs;
struct user_struct;
struct vm_area_struct;
struct vm_fault;
struct perf_event;
struct perf_event_context;
struct perf_cpu_context;
struct perf_sample_data;
struct perf_output_handle;
struct poll_table_struct;
typedef unsigned int __poll_t;
typedef unsigned int vm_fault_t;

// An event source's capabilities (pmu.capabilities).
#define PERF_PMU_CAP_NO_INTERRUPT 0x0001
#define PERF_PMU_CAP_NO_NMI 0x0002
// An AUX area in one physically contiguous run (read-only mappings).
#define PERF_PMU_CAP_AUX_NO_SG 0x0004
#define PERF_PMU_CAP_EXCLUSIVE 0x0010
#define PERF_PMU_CAP_ITRACE 0x0020
#define PERF_PMU_CAP_HETEROGENEOUS_CPUS 0x0040
#define PERF_PMU_CAP_NO_EXCLUDE 0x0080
#define PERF_PMU_CAP_AUX_OUTPUT 0x0100

// A task's context slots (pmu.task_ctx_nr); -1: the source counts only
// whole CPUs.
enum perf_event_task_context {
	perf_invalid_context = -1,
	perf_hw_context = 0,
	perf_sw_context,
	perf_nr_task_contexts,
};

// An event's capabilities (event_caps, and a leader's group_caps).
#define PERF_EV_CAP_SOFTWARE 0x1
#define PERF_EV_CAP_READ_ACTIVE_PKG 0x2
#define PERF_EV_CAP_SIBLING 0x4

// An event's attachments (attach_state).
#define PERF_ATTACH_CONTEXT 0x01
#define PERF_ATTACH_GROUP 0x02
#define PERF_ATTACH_TASK 0x04
#define PERF_ATTACH_TASK_DATA 0x08
#define PERF_ATTACH_ITRACE 0x10
#define PERF_ATTACH_SCHED_CB 0x20

// The tombstone an exited task's context carries instead of the task.
#define TASK_TOMBSTONE (reinterpret_cast<struct task_struct *>(-1L))

enum perf_event_state {
	PERF_EVENT_STATE_DEAD = -4,
	PERF_EVENT_STATE_EXIT = -3,
	PERF_EVENT_STATE_ERROR = -2,
	PERF_EVENT_STATE_OFF = -1,
	PERF_EVENT_STATE_INACTIVE = 0,
	PERF_EVENT_STATE_ACTIVE = 1,
};

// An event source.  Methods a source leaves empty get the defaults at
// registration.
struct pmu {
	struct list_head entry;
	struct module *module;
	struct device *dev;
	const char *name;
	// -1 until registered with a name.
	int type;
	int capabilities;
	int pmu_disable_count;
	struct perf_cpu_context *pmu_cpu_context;
	// Task events above 0, CPU events below, on an exclusive source.
	atomic_t exclusive_cnt;
	int task_ctx_nr;
	int hrtimer_interval_ms;
	unsigned int nr_addr_filters;

	void (*pmu_enable)(struct pmu *pmu);
	void (*pmu_disable)(struct pmu *pmu);
	// 0: taken; -ENOENT: not this source's; another error ends the search.
	int (*event_init)(struct perf_event *event);
	int (*add)(struct perf_event *event, int flags);
	void (*del)(struct perf_event *event, int flags);
	void (*start)(struct perf_event *event, int flags);
	void (*stop)(struct perf_event *event, int flags);
	void (*read)(struct perf_event *event);
	void (*start_txn)(struct pmu *pmu, unsigned int txn_flags);
	int (*commit_txn)(struct pmu *pmu);
	void (*cancel_txn)(struct pmu *pmu);
	int (*event_idx)(struct perf_event *event);
	int (*check_period)(struct perf_event *event, u64 value);
	// Called at every context switch while the driver asks for it
	// (perf_sched_cb_inc), with the task context on the CPU (or none) and
	// whether the switch is in or out.
	void (*sched_task)(struct perf_event_context *ctx, bool sched_in);
	// The source's device on the "event_source" bus, once made.
	const struct attribute_group **attr_groups;
	// A source with address filters (nr_addr_filters above 0): checks a
	// new filter list (0 or an error), and programs an event's ranges
	// (from its start, through perf_event_addr_filters_sync).
	int (*addr_filters_validate)(struct list_head *filters);
	void (*addr_filters_sync)(struct perf_event *event);
	// A source with an AUX area: its own state over the area's pages
	// (their kernel addresses; NULL refuses the area), freed again; and
	// a snapshot of the area into a sample.
	void *(*setup_aux)(struct perf_event *event, void **pages, int nr_pages, bool overwrite);
	void (*free_aux)(void *aux);
	long (*snapshot_aux)(struct perf_event *event, struct perf_output_handle *handle, unsigned long size);
	// May this event write its output into the group's AUX event?
	int (*aux_output_match)(struct perf_event *aux_event);
};

// Address filters: an action on a range of a file (path set) or of the
// kernel (no path), parsed from the set-filter text.
enum perf_addr_filter_action_t {
	PERF_ADDR_FILTER_ACTION_STOP = 0,
	PERF_ADDR_FILTER_ACTION_START,
	PERF_ADDR_FILTER_ACTION_FILTER,
};
struct perf_addr_filter {
	struct list_head entry;
	struct path path;
	unsigned long offset;
	unsigned long size;
	enum perf_addr_filter_action_t action;
};
// A top-level event's filters (its children use it); lock: interrupts off.
struct perf_addr_filters_head {
	struct list_head list;
	spinlock_t lock;
	unsigned int nr_file_filters;
};
// Where a filter lies now, at the filter's position (0/0: its file is
// not mapped).
struct perf_addr_filter_range {
	unsigned long start;
	unsigned long size;
};

// The scheduling classes of a context (is_active and the resched type).
enum event_type_t {
	EVENT_FLEXIBLE = 0x1,
	EVENT_PINNED = 0x2,
	EVENT_TIME = 0x4,
	EVENT_CPU = 0x8,
	EVENT_ALL = EVENT_FLEXIBLE | EVENT_PINNED,
};

// Flags of pmu.add, pmu.start and pmu.stop, and of a transaction.
#define PERF_EF_START 0x01
#define PERF_EF_RELOAD 0x02
#define PERF_EF_UPDATE 0x04
#define PERF_PMU_TXN_ADD 0x1
#define PERF_PMU_TXN_READ 0x2

// hw.state bits of the built-in sources, and hw.interrupts of a
// throttled event.
#define PERF_HES_STOPPED 0x01
#define PERF_HES_UPTODATE 0x02
#define MAX_INTERRUPTS (~0ULL)

// What the source keeps per event.
struct hw_perf_event {
	u64 config;
	// A hardware counter's: bit 0 a 64-bit counter; the event's register
	// settings.
	unsigned long flags;
	unsigned long config_base;
	unsigned long event_base;
	int idx;
	int state;
	struct task_struct *target;
	// The clock events' sampling timer.
	struct hrtimer hrtimer;
	u64 prev_count;
	u64 sample_period;
	u64 last_period;
	s64 period_left;
	u64 interrupts_seq;
	u64 interrupts;
	u64 freq_time_stamp;
	u64 freq_count_stamp;
	// The filter generation the source last programmed.
	unsigned long addr_filters_gen;
};

// Raw sample data: a chain of fragments, the last one's union holding
// the pad bytes that round the record up (a value below 8).
typedef unsigned long (*perf_copy_f)(void *dst, const void *src, unsigned long off, unsigned long len);
struct perf_raw_frag {
	union {
		struct perf_raw_frag *next;
		unsigned long pad;
	};
	perf_copy_f copy;
	void *data;
	u32 size;
};
struct perf_raw_record {
	struct perf_raw_frag frag;
	u32 size;
};

// One branch of a branch stack (no source here records any).
struct perf_branch_entry {
	u64 from;
	u64 to;
	u64 mispred : 1, predicted : 1, in_tx : 1, abort : 1, cycles : 16, type : 4, reserved : 40;
};
struct perf_branch_stack {
	u64 nr;
	u64 hw_idx;
	struct perf_branch_entry entries[];
};

struct perf_callchain_entry;

// A register set in a sample: its ABI (0: none) and the frame.
struct perf_regs {
	u64 abi;
	struct pt_regs *regs;
};

// What one sample carries beyond the event.  The source fills the first
// fields (perf_sample_data_init); preparing the record fills the rest.
struct perf_sample_data {
	u64 addr;
	struct perf_raw_record *raw;
	struct perf_branch_stack *br_stack;
	u64 period;
	u64 weight;
	u64 txn;
	u64 data_src;
	u64 type;
	u64 ip;
	struct {
		u32 pid;
		u32 tid;
	} tid_entry;
	u64 time;
	u64 id;
	u64 stream_id;
	struct {
		u32 cpu;
		u32 reserved;
	} cpu_entry;
	struct perf_callchain_entry *callchain;
	u64 aux_size;
	struct perf_regs regs_user;
	struct perf_regs regs_intr;
	u64 stack_user_size;
	u64 phys_addr;
	u64 cgroup;
};

// Every data-source sub-field "not available".
#define PERF_MEM_NA_ALL 0x5080021ULL

inline void perf_sample_data_init(struct perf_sample_data *data, u64 addr, u64 period)
{
	data->addr = addr;
	data->raw = nullptr;
	data->br_stack = nullptr;
	data->period = period;
	data->weight = 0;
	data->data_src = PERF_MEM_NA_ALL;
	data->txn = 0;
}

// A mapped event's ring buffer: a control page and a power-of-two run of
// data pages, one virtually contiguous area.  The kernel alone writes
// records and moves head; a reader of a writable mapping moves data_tail.
struct perf_buffer {
	refcount_t refcount;
	struct rcu_head callback_head;
	struct work_struct work;
	// The data area is one chunk of 2^page_order pages (nr_pages 1), or
	// none (nr_pages 0, output paused).
	int page_order;
	int nr_pages;
	int overwrite;
	int paused;
	atomic_t poll;
	unsigned long head;
	unsigned int nest;
	unsigned long events;
	unsigned long wakeup;
	atomic_long_t lost;
	long watermark;
	long aux_watermark;
	spinlock_t event_lock;
	struct list_head event_list;
	atomic_t mmap_count;
	unsigned long mmap_locked;
	struct user_struct *mmap_user;
	// The AUX area (aux_nr_pages 0: none), mapped above the data area and
	// filled by its source inside transactions (aux_nest); aux_refcount
	// counts the mapping and each open transaction.
	struct mutex aux_mutex;
	unsigned long aux_head;
	unsigned int aux_nest;
	unsigned long aux_wakeup;
	unsigned long aux_pgoff;
	int aux_nr_pages;
	int aux_overwrite;
	atomic_t aux_mmap_count;
	unsigned long aux_mmap_locked;
	void (*free_aux)(void *aux);
	refcount_t aux_refcount;
	// While a sample copies a snapshot of the area.
	int aux_in_sampling;
	void **aux_pages;
	void *aux_priv;
	struct perf_event_mmap_page *user_page;
	void *data_pages[1];
	// The area's pages, control page first (what a mapping fault hands out).
	struct page **pages;
};

// A writer's cursor in a buffer, from perf_output_begin to perf_output_end.
struct perf_output_handle {
	struct perf_event *event;
	struct perf_buffer *rb;
	unsigned long wakeup;
	unsigned long size;
	u64 aux_flags;
	union {
		void *addr;
		unsigned long head;
	};
	int page;
};

typedef void (*perf_overflow_handler_t)(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs);

// One event.  A context's lists are guarded by its lock; membership
// changes by its mutex too.
struct perf_event {
	struct list_head event_entry;
	// A leader's siblings, or a sibling's link in its leader's list.
	struct list_head sibling_list;
	struct list_head active_list;
	// A leader's link in its context's pinned or flexible groups.
	struct list_head group_entry;
	u64 group_index;
	int nr_siblings;
	int event_caps;
	int group_caps;
	unsigned int group_generation;
	struct perf_event *group_leader;
	struct pmu *pmu;
	void *pmu_private;
	enum perf_event_state state;
	unsigned int attach_state;
	s64 count;
	s64 child_count;
	u64 total_time_enabled;
	u64 total_time_running;
	u64 child_total_time_enabled;
	u64 child_total_time_running;
	u64 tstamp;
	// A software event's link in its CPU's hash list.
	struct hlist_node hlist_entry;
	atomic64_t lost_samples;
	// The ring buffer records go to (mapped here or redirected), the link
	// in its event list, and this event's own mappings.
	struct perf_buffer *rb;
	struct list_head rb_entry;
	// A CPU-wide event's link in the side-band list.
	struct list_head sb_list;
	atomic_t mmap_count;
	// A grace period to wait for before joining another buffer.
	bool rcu_pending;
	struct perf_event_attr attr;
	u16 header_size;
	u16 id_header_size;
	u16 read_size;
	struct hw_perf_event hw;
	struct perf_event_context *ctx;
	atomic_t refcount;
	struct mutex child_mutex;
	struct list_head child_list;
	struct perf_event *parent;
	int oncpu;
	int cpu;
	// The owner's list of events it opened (its perf_event_mutex).
	struct list_head owner_entry;
	struct task_struct *owner;
	struct mutex mmap_mutex;
	struct wait_queue_head waitq;
	int pending_disable;
	int pending_wakeup;
	int pending_kill;
	struct irq_work pending;
	struct fasync_struct *fasync;
	atomic_t event_limit;
	void (*destroy)(struct perf_event *event);
	struct pid_namespace *ns;
	u64 id;
	u64 (*clock)(void);
	perf_overflow_handler_t overflow_handler;
	void *overflow_handler_context;
	// While a BPF program filters the overflows: the handler it stands
	// in front of, and the program.
	perf_overflow_handler_t orig_overflow_handler;
	struct bpf_prog *prog;
	// The trace event a tracepoint event is bound to, the filter its
	// records pass (a top-level event's; its children use it) and, on the
	// function event, its own function-tracing client.
	struct trace_event_call *tp_event;
	struct event_filter *filter;
	struct ftrace_ops *ftrace_ops;
	// The group's AUX event this one writes into or samples (a reference).
	struct perf_event *aux_event;
	void *security;
	// Address filters (a source with any): the list (the parent's for a
	// child), this event's ranges and their generation.
	struct perf_addr_filters_head addr_filters;
	struct perf_addr_filter_range *addr_filter_ranges;
	unsigned long addr_filters_gen;
	// A control-group event's group (referenced): it counts only while
	// a task of that group or below runs.
	struct perf_cgroup *cgrp;
	struct rcu_head callback_head;
};

// One context: a CPU's for a source, or a task's for a class of source.
// lock guards the lists and times (interrupts off on this one CPU);
// mutex serialises changes of the event set.
struct perf_event_context {
	struct pmu *pmu;
	struct mutex mutex;
	struct list_head active_ctx_list;
	struct list_head pinned_groups;
	struct list_head flexible_groups;
	u64 group_index;
	struct list_head event_list;
	struct list_head pinned_active;
	struct list_head flexible_active;
	int nr_events;
	int nr_active;
	int is_active;
	int nr_stat;
	int nr_freq;
	int rotate_disable;
	int rotate_necessary;
	refcount_t refcount;
	// The task; null for a CPU's; TASK_TOMBSTONE once it exited.
	struct task_struct *task;
	u64 time;
	u64 timestamp;
	u64 timeoffset;
	u64 generation;
	// The context this one was cloned from for an inheriting child, and
	// that context's generation then: while both are unchanged the two
	// hold equivalent events and a switch between their tasks swaps them.
	struct perf_event_context *parent_ctx;
	u64 parent_gen;
	// While raised the context is neither swapped nor uncloned.
	int pin_count;
	// Its enabled control-group events (a CPU context's).
	int nr_cgroups;
	struct rcu_head callback_head;
};

// A source's context on the CPU (shared by sources of one task class).
struct perf_cpu_context {
	struct perf_event_context ctx;
	struct perf_event_context *task_ctx;
	int active_oncpu;
	int exclusive;
	int online;
	// The perf group of the task running, while control-group events are
	// enabled here (then the context is on the list of such contexts).
	struct perf_cgroup *cgrp;
	struct list_head cgrp_cpuctx_entry;
	// Multiplexing: rotates flexible groups that do not all fit.
	struct hrtimer hrtimer;
	ktime_t hrtimer_interval;
	unsigned int hrtimer_active;
	// On the list of contexts whose source wants a call at every switch
	// while its drivers' users (sched_cb_usage) last.
	struct list_head sched_cb_entry;
	int sched_cb_usage;
};

// The attribute block's largest size a caller may pass, and the largest
// read() a group may need.
#define PERF_ATTR_SIZE_MAX 4096
#define PERF_READ_SIZE_MAX (16 * 1024)
#define PERF_DEFAULT_MAX_STACK 127
#define PERF_MAX_CONTEXTS_PER_STACK 8

struct ctl_table;

// A call chain as a sample carries it: nr entries, return addresses and
// the context markers (PERF_CONTEXT_*) before each context's addresses.
struct perf_callchain_entry {
	u64 nr;
	u64 ip[];
};

// What a chain being built keeps: its entry, the address limit, the
// addresses and the markers stored so far, and whether a marker was
// refused (then nothing more is stored).
struct perf_callchain_entry_ctx {
	struct perf_callchain_entry *entry;
	u32 max_stack;
	u32 nr;
	short contexts;
	bool contexts_maxed;
};
