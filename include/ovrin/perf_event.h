// Performance events: event sources (PMUs), events and the contexts they
// live in, as the core and the sources share them, and what other
// subsystems meet: the settings they consult and what the scheduler feeds
// (software events for context switches and migrations, and the switching
// of a task's own events, each guarded by a count that stays 0 until a
// consumer exists).  The records are in <ovrin/perf_event_types.h>.
#pragma once

#include <ovrin/device.h>
#include <ovrin/perf_event_types.h>

__BEGIN_DECLS
// "perf_event_paranoid": how much unprivileged users may observe (kernel
// addresses only at 1 or below).
extern int sysctl_perf_event_paranoid;
// "perf_event_max_sample_rate" and "perf_event_max_stack".
extern int sysctl_perf_event_sample_rate;
extern int sysctl_perf_event_max_stack;
// "perf_event_max_contexts_per_stack": markers a chain may hold.
extern int sysctl_perf_event_max_contexts_per_stack;

// One key per software event id: a call site of an id nobody counts is
// one no-operation.  perf_sched_events keeps the switch hooks out of the
// scheduler while no event needs them.
extern struct static_key_false perf_swevent_enabled[PERF_COUNT_SW_MAX];
extern struct static_key_false perf_sched_events;
// Register frames for call sites without an interrupt frame, one per
// recursion context.
extern struct pt_regs __perf_regs[4];
void ___perf_sw_event(u32 event_id, u64 nr, struct pt_regs *regs, u64 addr);
void __perf_sw_event(u32 event_id, u64 nr, struct pt_regs *regs, u64 addr);
int perf_swevent_get_recursion_context(void);
void perf_swevent_put_recursion_context(int rctx);
int perf_exclude_event(struct perf_event *event, struct pt_regs *regs);
void __perf_event_task_sched_out(struct task_struct *prev, struct task_struct *next);
void __perf_event_task_sched_in(struct task_struct *prev, struct task_struct *task);
void perf_event_task_tick(void);
// Control-group events on this CPU, and the switch of those events when
// the task running moves to another perf control group.
struct perf_cgroup;
#define PERF_CGROUP_SWOUT 0x1
#define PERF_CGROUP_SWIN 0x2
extern int perf_cgroup_events;
struct perf_cgroup *perf_cgroup_from_task(struct task_struct *task);
void perf_cgroup_switch(struct task_struct *task, int mode);
// The "perf_event" controller's callbacks, a control-group event
// entering and leaving its context's enabled set, and the group times.
struct cgroup_subsys_state;
struct cgroup_taskset;
struct cgroup_subsys_state *perf_cgroup_css_alloc(struct cgroup_subsys_state *parent_css);
void perf_cgroup_css_free(struct cgroup_subsys_state *css);
int perf_cgroup_css_online(struct cgroup_subsys_state *css);
void perf_cgroup_attach(struct cgroup_taskset *tset);
void perf_cgroup_event_enable(struct perf_event *event, struct perf_event_context *ctx);
void perf_cgroup_event_disable(struct perf_event *event, struct perf_event_context *ctx);
void update_cgrp_time_from_cpuctx(struct perf_cpu_context *cpuctx, bool final);
void update_cgrp_time_from_event(struct perf_event *event);
// Binds a new event to the group of a control-group directory
// (0, -EBADF, -ENOENT, or -EINVAL when its group leader has another).
int perf_cgroup_connect(int fd, struct perf_event *event, struct perf_event *group_leader);
void perf_detach_cgroup(struct perf_event *event);
// The group's time on this CPU at now (running or stopped).
u64 perf_cgroup_event_time_now(struct perf_event *event, u64 now);
u64 perf_cgroup_event_time(struct perf_event *event);
// Whether a control-group event may count with the task running now.
bool perf_cgroup_match(struct perf_event *event);
// The group time starting when the CPU context goes on.
void perf_cgroup_set_timestamp(struct perf_cpu_context *cpuctx);
// exec: events waiting for it start, file address ranges empty.
void perf_event_exec(void);
// Address filters: set from the text (context mutex held; 0 or an error),
// the list replaced (none: removed), the ranges recomputed for the
// event's task, a new executable mapping's ranges, and the source's
// programming when the generation moved (a source calls it from start).
int perf_event_set_addr_filter(struct perf_event *event, char *filter_str);
void perf_addr_filters_splice(struct perf_event *event, struct list_head *head);
void free_filters_list(struct list_head *filters);
void perf_event_addr_filters_apply(struct perf_event *event);
void perf_addr_filters_adjust(struct vm_area_struct *vma);
void perf_event_addr_filters_exec(struct perf_event *event, void *data);
void perf_event_addr_filters_sync(struct perf_event *event);
bool perf_addr_filter_vma_adjust(struct perf_addr_filter *filter, struct vm_area_struct *vma,
				 struct perf_addr_filter_range *fr);
// Events with address filters (a new mapping looks at them only then).
extern atomic_t nr_addr_filter_events;
// Stops an active event where it runs and, with restart, starts it again.
int perf_event_stop(struct perf_event *event, int restart);
// prctl: the calling task's counters off and on again.
int perf_event_task_disable(void);
int perf_event_task_enable(void);
// fork: the child gets a copy of each inheriting group of the parent's
// contexts (0 or -ENOMEM; on failure nothing is left set up).
int perf_event_init_task(struct task_struct *child);
// A failed fork: the child's contexts and events go.
void perf_event_free_task(struct task_struct *task);
// At exit: inherited events fold into their parents and go; the task's
// own events stay with their files in EXIT.
void perf_event_exit_task(struct task_struct *child);
void perf_event_delayed_put(struct task_struct *task);
// A program was loaded or unloaded (enum perf_bpf_event_type).
void perf_event_bpf_event(struct bpf_prog *prog, unsigned short type, u16 flags);
// Prints the performance counters' state (SysRq).
void perf_event_print_debug(void);

// Scheduling events on their sources.
void perf_pmu_disable(struct pmu *pmu);
void perf_pmu_enable(struct pmu *pmu);
void perf_pmu_start_txn(struct pmu *pmu, unsigned int flags);
int perf_pmu_commit_txn(struct pmu *pmu);
void perf_pmu_cancel_txn(struct pmu *pmu);
int event_sched_in(struct perf_event *event, struct perf_cpu_context *cpuctx, struct perf_event_context *ctx);
void event_sched_out(struct perf_event *event, struct perf_cpu_context *cpuctx, struct perf_event_context *ctx);
void group_sched_out(struct perf_event *group_event, struct perf_cpu_context *cpuctx, struct perf_event_context *ctx);
void ctx_sched_out(struct perf_event_context *ctx, struct perf_cpu_context *cpuctx, enum event_type_t event_type);
void ctx_sched_in(struct perf_event_context *ctx, struct perf_cpu_context *cpuctx, enum event_type_t event_type,
		  struct task_struct *task);
void task_ctx_sched_out(struct perf_cpu_context *cpuctx, struct perf_event_context *ctx, enum event_type_t event_type);
void perf_event_sched_in(struct perf_cpu_context *cpuctx, struct perf_event_context *ctx, struct task_struct *task);
void ctx_resched(struct perf_cpu_context *cpuctx, struct perf_event_context *task_ctx, enum event_type_t event_type);
void perf_pmu_resched(struct pmu *pmu);
// A source's driver asks for its sched_task call at every context switch,
// and gives it up: the calls go on while any of its users is left.
void perf_sched_cb_inc(struct pmu *pmu);
void perf_sched_cb_dec(struct pmu *pmu);
// The switch calls of the sources that asked for them and have no task
// context on the CPU (those get theirs with the task context's switch);
// nothing when prev is next.
void perf_pmu_sched_task(struct task_struct *prev, struct task_struct *next, bool sched_in);
// One source's call, its context as it is on the CPU, the source disabled
// around it.
void __perf_pmu_sched_task(struct perf_cpu_context *cpuctx, bool sched_in);
// Users of the switch calls, over every source.
extern int perf_sched_cb_usages;
int merge_sched_in(struct perf_event *event, void *data);
bool perf_rotate_context(struct perf_cpu_context *cpuctx);
enum hrtimer_restart perf_mux_hrtimer_handler(struct hrtimer *hr);
int perf_mux_hrtimer_restart(struct perf_cpu_context *cpuctx);
void perf_adjust_period(struct perf_event *event, u64 nsec, u64 count, bool disable);
u64 perf_calculate_period(struct perf_event *event, u64 nsec, u64 count);
// Times and states.
void update_context_time(struct perf_event_context *ctx);
void perf_event_update_time(struct perf_event *event);
void perf_event_update_sibling_time(struct perf_event *leader);
void perf_event_set_state(struct perf_event *event, enum perf_event_state state);
void calc_timer_values(struct perf_event *event, u64 *now, u64 *enabled, u64 *running);
enum event_type_t get_event_type(struct perf_event *event);
int event_filter_match(struct perf_event *event);
// The context's current time, as the event sees it.
u64 perf_event_time(struct perf_event *event);

// Control and reading.
void perf_event_enable(struct perf_event *event);
void perf_event_disable(struct perf_event *event);
int perf_event_refresh(struct perf_event *event, int refresh);
int perf_event_period(struct perf_event *event, u64 value);
u64 perf_event_pause(struct perf_event *event, bool reset);
u64 perf_event_read_value(struct perf_event *event, u64 *enabled, u64 *running);
int perf_event_read_local(struct perf_event *event, u64 *value, u64 *enabled, u64 *running);
void perf_event_disable_local(struct perf_event *event);
void perf_event_disable_inatomic(struct perf_event *event);
u64 perf_event_count(struct perf_event *event);
u64 primary_event_id(struct perf_event *event);
u32 perf_event_pid(struct perf_event *event, struct task_struct *p);
u32 perf_event_tid(struct perf_event *event, struct task_struct *p);
void perf_event_for_each_child(struct perf_event *event, void (*func)(struct perf_event *));
int perf_event_read(struct perf_event *event, bool group);
ssize_t perf_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos);
long perf_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
__poll_t perf_poll(struct file *file, struct poll_table_struct *wait);
int perf_fasync(int fd, struct file *filp, int on);
// Overflow of a sampling event: 1 when the event stops (throttled or at
// its limit).
int __perf_event_overflow(struct perf_event *event, int throttle, struct perf_sample_data *data, struct pt_regs *regs);
void perf_pending_event(struct irq_work *entry);
// A throttle (0) or unthrottle (1) record for the event.
void perf_log_throttle(struct perf_event *event, int enable);
extern int sysctl_perf_cpu_time_max_percent;
extern int sysctl_perf_event_mlock;
extern int max_samples_per_tick;
// The settings' handlers: a new sample rate (minimum 1; -EINVAL while the
// CPU-time share is 0 or 100) and a new share (0 to 100; 0 and 100 switch
// the interrupt-time limit off) recompute the limits derived from them.
int perf_proc_update_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int perf_cpu_time_max_percent_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
void update_perf_cpu_limits(void);

// The built-in sources, registered at start-up (perf_event_init, in
// ovrin/start_kernel.h), and their devices on the "event_source" bus.
int perf_event_sysfs_init(void);
// CPUs up for perf (each source's CPU context online), bring-up and
// take-down of one (its CPU events leave their contexts and new ones are
// refused with -ENODEV), and the reboot notifier that takes every CPU
// down (NOTIFY_OK).
struct notifier_block;
extern struct cpumask perf_online_mask;
extern struct notifier_block perf_reboot_notifier;
int perf_event_init_cpu(unsigned int cpu);
int perf_event_exit_cpu(unsigned int cpu);
void perf_event_exit_cpu_context(unsigned int cpu);
int perf_reboot(struct notifier_block *nb, unsigned long action, void *data);
int pmu_dev_alloc(struct pmu *pmu);
extern struct pmu perf_swevent;
extern struct pmu perf_cpu_clock;
extern struct pmu perf_task_clock;
extern struct pmu perf_tracepoint;
// Binding a perf event to a trace event, and its per-CPU list.
int perf_trace_init(struct perf_event *event);
void perf_trace_destroy(struct perf_event *event);
int perf_trace_add(struct perf_event *event, int flags);
void perf_trace_del(struct perf_event *event, int flags);
// A trace event's record built by its perf probe, handed to the events on
// head (and those of task counting its type, when another task is given);
// the recursion slot is released.
struct trace_event_call;
void perf_trace_run_bpf_submit(void *raw_data, int size, int rctx, struct trace_event_call *call, u64 count,
			       struct pt_regs *regs, struct hlist_head *head, struct task_struct *task);
void perf_tp_event(u16 event_type, u64 count, void *record, int entry_size, struct pt_regs *regs,
		   struct hlist_head *head, int rctx, struct task_struct *task);
// How many sample periods have elapsed; the remainder is kept.
u64 perf_swevent_set_period(struct perf_event *event);

// Event sources.
int perf_pmu_register(struct pmu *pmu, const char *name, int type);
void perf_pmu_unregister(struct pmu *pmu);
// Moves a source's CPU events from one CPU to another.
void perf_pmu_migrate_context(struct pmu *pmu, int src_cpu, int dst_cpu);
void perf_pmu_nop_void(struct pmu *pmu);
void perf_pmu_nop_txn(struct pmu *pmu, unsigned int flags);
int perf_pmu_nop_int(struct pmu *pmu);
int perf_event_nop_int(struct perf_event *event, u64 value);
int perf_event_idx_default(struct perf_event *event);
// A source's event named in sysfs ("events/<name>"): its file shows the
// string that selects it, such as "event=0x11".
struct perf_pmu_events_attr {
	struct device_attribute attr;
	u64 id;
	const char *event_str;
};
ssize_t perf_event_sysfs_show(struct device *dev, struct device_attribute *attr, char *page);
#define PMU_EVENT_ATTR_STRING(_name, _var, _str) \
	static struct perf_pmu_events_attr _var = {__ATTR(_name, 0444, perf_event_sysfs_show, nullptr), 0, _str}

// Opening: the attribute copy and its checks, the rights, allocation.
int perf_copy_attr(user_ptr<struct perf_event_attr> uattr, struct perf_event_attr *attr);
int perf_allow_kernel(struct perf_event_attr *attr);
int perf_allow_cpu(struct perf_event_attr *attr);
struct perf_event *perf_event_alloc(struct perf_event_attr *attr, int cpu, struct task_struct *task,
				    struct perf_event *group_leader, struct perf_event *parent_event,
				    perf_overflow_handler_t overflow_handler, void *context, int cgroup_fd);
int perf_try_init_event(struct pmu *pmu, struct perf_event *event);
int perf_fget_light(int fd, struct fd *p);
// The file of a perf event descriptor, with a reference; -EBADF for any
// other descriptor.
struct file *perf_event_get(unsigned int fd);
bool exclusive_event_installable(struct perf_event *event, struct perf_event_context *ctx);
void exclusive_event_destroy(struct perf_event *event);
// The event's record and read() sizes, after its group changed, and the
// size of its identification fields.
void perf_event__header_size(struct perf_event *event);
void perf_event__id_header_size(struct perf_event *event);
// read()'s size for a format and n group members.
size_t perf_event_read_size_for(u64 read_format, int nr_members);
extern const struct file_operations perf_fops;

// Contexts and membership.
struct perf_event_context *find_get_context(struct pmu *pmu, struct task_struct *task, struct perf_event *event);
struct perf_event_context *alloc_perf_context(struct pmu *pmu, struct task_struct *task);
void get_ctx(struct perf_event_context *ctx);
void put_ctx(struct perf_event_context *ctx);
void perf_unpin_context(struct perf_event_context *ctx);
void perf_install_in_context(struct perf_event_context *ctx, struct perf_event *event, int cpu);
void perf_remove_from_context(struct perf_event *event, unsigned long flags);
void perf_group_detach(struct perf_event *event);
// Frees an event only its caller holds (any other count is warned about
// and the event left alone); _free_event frees one whose count reached 0.
void free_event(struct perf_event *event);
void _free_event(struct perf_event *event);
// Drops the creator's reference (0): the event leaves its owner, context
// and children and is DEAD to the holders of what remains.
int perf_event_release_kernel(struct perf_event *event);
// A counter for kernel code, without a file, on a CPU or a task; the
// creator steers it with the exported controls and ends it with
// perf_event_release_kernel.  The event or an error pointer.
struct perf_event *perf_event_create_kernel_counter(struct perf_event_attr *attr, int cpu, struct task_struct *task,
						    perf_overflow_handler_t overflow_handler, void *context);
// The event of a perf event file; -EINVAL for any other file.
struct perf_event *perf_get_event(struct file *file);
// The event's attributes; -EINVAL for none.
const struct perf_event_attr *perf_event_attrs(struct perf_event *event);
// The file's last reference: the event leaves its context and goes.
int perf_release(struct inode *inode, struct file *file);

// Call chains.  The buffers exist while someone may sample chains
// (-EOVERFLOW: a depth above perf_event_max_stack).
int get_callchain_buffers(int event_max_stack);
void put_callchain_buffers(void);
// This CPU's entry for the context running (rctx: its index, -1 when it
// is in use already); null when none is free.
struct perf_callchain_entry *get_callchain_entry(int *rctx);
void put_callchain_entry(int rctx);
// The chain of regs: kernel frames (unless regs are user registers) and
// the current task's user frames (unless crosstask), each part after its
// marker when add_mark is set; at most max_stack addresses after init_nr
// entries the caller fills.  Null without an entry free.  The entry stays
// valid until the next chain of the same context on this CPU.
struct perf_callchain_entry *get_perf_callchain(struct pt_regs *regs, u32 init_nr, bool kernel, bool user,
						u32 max_stack, bool crosstask, bool add_mark);
// The sample's chain: never null (an empty one when none can be taken).
struct perf_callchain_entry *perf_callchain(struct perf_event *event, struct pt_regs *regs);
// The walkers: the kernel stack through the unwinder, the user stack
// through its frame records.
void perf_callchain_kernel(struct perf_callchain_entry_ctx *entry, struct pt_regs *regs);
void perf_callchain_user(struct perf_callchain_entry_ctx *entry, struct pt_regs *regs);
// Both limits' handler: -EBUSY while the buffers are in use.
int perf_event_max_stack_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// Ring buffers: the mapped buffer, its writers' primitives and the
// control page.
struct perf_buffer *rb_alloc(int nr_pages, long watermark, int cpu, int flags);
void rb_free(struct perf_buffer *rb);
struct perf_buffer *ring_buffer_get(struct perf_event *event);
void ring_buffer_put(struct perf_buffer *rb);
void ring_buffer_attach(struct perf_event *event, struct perf_buffer *rb);
int perf_event_set_output(struct perf_event *event, struct perf_event *output_event);
int perf_output_begin(struct perf_output_handle *handle, struct perf_sample_data *data, struct perf_event *event,
		      unsigned int size);
int perf_output_begin_forward(struct perf_output_handle *handle, struct perf_sample_data *data,
			      struct perf_event *event, unsigned int size);
int perf_output_begin_backward(struct perf_output_handle *handle, struct perf_sample_data *data,
			       struct perf_event *event, unsigned int size);
unsigned int perf_output_copy(struct perf_output_handle *handle, const void *buf, unsigned int len);
unsigned int perf_output_skip(struct perf_output_handle *handle, unsigned int len);
void perf_output_end(struct perf_output_handle *handle);
struct page *perf_mmap_to_page(struct perf_buffer *rb, unsigned long pgoff);
void perf_event_update_userpage(struct perf_event *event);
void arch_perf_update_userpage(struct perf_event *event, struct perf_event_mmap_page *userpg, u64 now);
int perf_mmap(struct file *file, struct vm_area_struct *vma);
void perf_mmap_open(struct vm_area_struct *vma);
void perf_mmap_close(struct vm_area_struct *vma);
vm_fault_t perf_mmap_fault(struct vm_fault *vmf);
extern const struct vm_operations_struct perf_mmap_vmops;
// Wakes the buffer's readers and sends the pending signal.
void perf_event_wakeup(struct perf_event *event);
// The AUX area: made for its first mapping (flags bit 0: writable) and
// freed with its last reference; a source's transactions, each begun
// (its private state, NULL when no room or no area) and ended with the
// bytes it wrote, which a PERF_RECORD_AUX reports.
int rb_alloc_aux(struct perf_buffer *rb, struct perf_event *event, unsigned long pgoff, int nr_pages, long watermark,
		 int flags);
void rb_free_aux(struct perf_buffer *rb);
void *perf_aux_output_begin(struct perf_output_handle *handle, struct perf_event *event);
void perf_aux_output_end(struct perf_output_handle *handle, unsigned long size);
int perf_aux_output_skip(struct perf_output_handle *handle, unsigned long size);
void perf_aux_output_flag(struct perf_output_handle *handle, u64 flags);
void *perf_get_aux(struct perf_output_handle *handle);
// Copies the AUX bytes [from, to) (positions taken modulo the area's size)
// into a record: the bytes copied or -EFAULT.
long perf_output_copy_aux(struct perf_output_handle *aux_handle, struct perf_output_handle *handle, unsigned long from,
			  unsigned long to);
// Links an event to the AUX event of its group for aux_output or AUX
// samples (1; 0 when it cannot be), and drops the links of an event
// leaving its group (those into it put its writers into ERROR).
int perf_get_aux_event(struct perf_event *event, struct perf_event *group_leader);
void perf_put_aux_event(struct perf_event *event);
// A snapshot of the source's AUX data into a sample: what the source
// wrote, or its error.
long perf_pmu_snapshot_aux(struct perf_buffer *rb, struct perf_event *event, struct perf_output_handle *handle,
			   unsigned long size);

// Sample records and the identification fields of the others.
void perf_prepare_sample(struct perf_event_header *header, struct perf_sample_data *data, struct perf_event *event,
			 struct pt_regs *regs);
void perf_output_sample(struct perf_output_handle *handle, struct perf_event_header *header,
			struct perf_sample_data *data, struct perf_event *event);
int perf_event_output(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs);
void perf_event_output_forward(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs);
void perf_event_output_backward(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs);
void __perf_event_header__init_id(struct perf_event_header *header, struct perf_sample_data *data,
				  struct perf_event *event);
void perf_event_header__init_id(struct perf_event_header *header, struct perf_sample_data *data,
				struct perf_event *event);
void perf_event__output_id_sample(struct perf_event *event, struct perf_output_handle *handle,
				  struct perf_sample_data *data);
void perf_output_read(struct perf_output_handle *handle, struct perf_event *event);
void perf_output_sample_regs(struct perf_output_handle *handle, struct pt_regs *regs, u64 mask);
// What a hypervisor tells samples about a guest it runs (nothing in the
// system registers any).
struct perf_guest_info_callbacks {
	int (*is_in_guest)(void);
	int (*is_user_mode)(void);
	unsigned long (*get_guest_ip)(void);
	void (*handle_intel_pt_intr)(void);
};
extern struct perf_guest_info_callbacks *perf_guest_cbs;
int perf_register_guest_info_callbacks(struct perf_guest_info_callbacks *cbs);
int perf_unregister_guest_info_callbacks(struct perf_guest_info_callbacks *cbs);
// The processor's side: registers, the sampled address and mode.
u64 perf_reg_value(struct pt_regs *regs, int idx);
int perf_reg_validate(u64 mask);
u64 perf_reg_abi(struct task_struct *task);
void perf_get_regs_user(struct perf_regs *regs_user, struct pt_regs *regs);
unsigned long perf_instruction_pointer(struct pt_regs *regs);
unsigned long perf_misc_flags(struct pt_regs *regs);

// Side-band records: tasks made (1) and ended (0), command names (exec
// true when an exec set it), new mappings; each producer costs one test
// while no event asks for its kind.
extern atomic_t nr_comm_events;
extern atomic_t nr_mmap_events;
extern atomic_t nr_task_events;
void perf_event_task(struct task_struct *task, struct perf_event_context *task_ctx, int new_task);
void perf_event_fork(struct task_struct *task);
void perf_event_comm(struct task_struct *task, bool exec);
void perf_event_mmap(struct vm_area_struct *vma);
// Delivery of a record to the events that may want it: a context's (all,
// or only those on and matching this CPU), or without one the side-band
// list's and the current task's; whether an event goes on that list.
typedef void (*perf_iterate_f)(struct perf_event *event, void *data);
void perf_iterate_ctx(struct perf_event_context *ctx, perf_iterate_f output, void *data, bool all);
void perf_iterate_sb(perf_iterate_f output, void *data, struct perf_event_context *task_ctx);
bool is_sb_event(struct perf_event *event);
// Each record kind's writer for one event (data: the record being sent).
void perf_event_task_output(struct perf_event *event, void *data);
void perf_event_comm_output(struct perf_event *event, void *data);
void perf_event_namespaces_output(struct perf_event *event, void *data);
void perf_event_mmap_output(struct perf_event *event, void *data);
void perf_event_ksymbol_output(struct perf_event *event, void *data);
void perf_event_bpf_output(struct perf_event *event, void *data);
void perf_event_text_poke_output(struct perf_event *event, void *data);
void perf_event_cgroup_output(struct perf_event *event, void *data);
void perf_event_switch_output(struct perf_event *event, void *data);
// A kernel symbol (a program's code) appears or goes.
void perf_event_ksymbol(u16 ksym_type, u64 addr, u32 len, bool unregister, const char *sym);
// A task's namespaces (at fork, setns and unshare), a perf_event control
// group come online, code changed in place, the counts of a task's
// inherited event at its end, samples a source dropped, an AUX area's
// new data, and instruction tracing started on an event.
extern atomic_t nr_namespaces_events;
extern atomic_t nr_cgroup_events;
extern atomic_t nr_text_poke_events;
void perf_event_namespaces(struct task_struct *task);
void perf_event_cgroup(struct cgroup *cgrp);
void perf_event_text_poke(const void *addr, const void *old_bytes, size_t old_len, const void *new_bytes,
			  size_t new_len);
void perf_event_read_event(struct perf_event *event, struct task_struct *task);
void perf_log_lost_samples(struct perf_event *event, u64 lost);
void perf_event_aux_event(struct perf_event *event, unsigned long head, unsigned long size, u64 flags);
void perf_log_itrace_start(struct perf_event *event);
void perf_event_itrace_started(struct perf_event *event);

// Overflow: interrupt accounting alone (a source that drops the sample),
// the time a sampling interrupt took, and its deferred report.
int perf_event_account_interrupt(struct perf_event *event);
int perf_event_overflow(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs);
// What a perf-event program sees of an overflow.
struct bpf_perf_event_data_kern {
	struct pt_regs *regs;
	struct perf_sample_data *data;
	struct perf_event *event;
};
// The overflow handler while a program is attached: the program runs
// (unless another runs on this processor) and the overflow goes on to the
// original handler only when it answers non-zero.
void bpf_overflow_handler(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs);
void perf_sample_event_took(u64 sample_len_ns);
void perf_duration_warn(struct irq_work *w);
extern int perf_sample_allowed_ns;
extern int perf_sample_period_ns;
extern u64 running_sample_length;
extern ktime_t perf_clock_sample_end;
__END_DECLS

// A marker into the chain: -1 once the markers allowed are stored.
inline int perf_callchain_store_context(struct perf_callchain_entry_ctx *ctx, u64 ip)
{
	if (ctx->contexts < sysctl_perf_event_max_contexts_per_stack) {
		ctx->entry->ip[ctx->entry->nr++] = ip;
		++ctx->contexts;
		return 0;
	}
	ctx->contexts_maxed = true;
	return -1;
}

// An address into the chain: -1 when it is full or a marker was refused.
inline int perf_callchain_store(struct perf_callchain_entry_ctx *ctx, u64 ip)
{
	if (ctx->nr < ctx->max_stack && !ctx->contexts_maxed) {
		ctx->entry->ip[ctx->entry->nr++] = ip;
		++ctx->nr;
		return 0;
	}
	return -1;
}

// A software event from a call site: nothing unless someone counts the id.
static __always_inline void perf_sw_event(u32 event_id, u64 nr, struct pt_regs *regs, u64 addr)
{
	if (static_branch_unlikely(&perf_swevent_enabled[event_id]))
		__perf_sw_event(event_id, nr, regs, addr);
}

// The registers of the function this is expanded in, as a kernel-mode
// frame the unwinder can start from: pc inside it, with its sp, fp and
// return address.
static __always_inline void perf_fetch_caller_regs(struct pt_regs *regs)
{
	unsigned long sp, pc;
	asm volatile("mov %0, sp\n\tmov %1, pc" : "=r"(sp), "=r"(pc));
	regs->uregs[15] = pc;
	regs->uregs[14] = reinterpret_cast<unsigned long>(__builtin_return_address(0));
	regs->uregs[11] = reinterpret_cast<unsigned long>(__builtin_frame_address(0));
	regs->uregs[13] = sp;
	regs->uregs[16] = 0x13; // supervisor mode
}

// The scheduler's events (switches, migrations): the caller's registers
// stand for the interrupt frame it does not have.
static __always_inline void perf_sw_event_sched(u32 event_id, u64 nr, u64 addr)
{
	if (static_branch_unlikely(&perf_swevent_enabled[event_id])) {
		struct pt_regs *regs = &__perf_regs[0];
		perf_fetch_caller_regs(regs);
		___perf_sw_event(event_id, nr, regs, addr);
	}
}
