// Side-band records: what an event's buffer learns besides its samples,
// so that its reader can make sense of them: tasks made and ended, their
// command names, what was mapped where, throttling.  A producer does
// nothing while no event asks for its kind; otherwise it builds its
// record once and hands it to every interested event: those of the
// side-band list (CPU-wide events that asked for any record) and those
// of the current task's contexts.
#include <ovrin/bpf.h>
#include <ovrin/bug.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/dcache.h>
#include <ovrin/filter.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/mm_struct.h>
#include <ovrin/kernfs.h>
#include <ovrin/limits.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/kdev_t.h>
#include <ovrin/perf_event.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>
#include <uapi/ovrin/mman.h>

#include "internal.h"

extern "C" {
atomic_t nr_comm_events;
atomic_t nr_mmap_events;
atomic_t nr_task_events;
atomic_t nr_switch_events;
atomic_t nr_ksymbol_events;
atomic_t nr_bpf_events;
atomic_t nr_namespaces_events;
atomic_t nr_cgroup_events;
atomic_t nr_text_poke_events;
}

namespace {

// CPU-wide events that asked for side-band records (one CPU).
LIST_HEAD(sb_events);
DEFINE_SPINLOCK(sb_lock);

constexpr unsigned int path_room = 4096;

bool wants_task(const struct perf_event *event)
{
	return event->attr.comm || event->attr.mmap || event->attr.mmap2 || event->attr.mmap_data || event->attr.task;
}

// Writes header and body (size bytes together) and the event's trailer.
void output_record(struct perf_event *event, struct perf_event_header *header, const void *body, unsigned int size,
		   const void *tail, unsigned int tail_size)
{
	struct perf_sample_data sample;
	u16 saved = header->size;
	perf_event_header__init_id(header, &sample, event);
	struct perf_output_handle handle;
	if (!perf_output_begin(&handle, &sample, event, header->size)) {
		perf_output_copy(&handle, body, size);
		if (tail_size)
			perf_output_copy(&handle, tail, tail_size);
		perf_event__output_id_sample(event, &handle, &sample);
		perf_output_end(&handle);
	}
	header->size = saved;
}

struct task_record {
	struct task_struct *task;
	struct {
		struct perf_event_header header;
		u32 pid;
		u32 ppid;
		u32 tid;
		u32 ptid;
		u64 time;
	} event;
};

struct comm_record {
	struct task_struct *task;
	char comm[16];
	unsigned int comm_size;
	struct {
		struct perf_event_header header;
		u32 pid;
		u32 tid;
	} event;
};

struct mmap_record {
	struct vm_area_struct *vma;
	const char *name;
	unsigned int name_size;
	u32 maj, min;
	u64 ino, ino_generation;
	u32 prot, flags;
	struct {
		struct perf_event_header header;
		u32 pid;
		u32 tid;
		u64 start;
		u64 len;
		u64 pgoff;
	} event;
};

struct switch_record {
	struct task_struct *next_prev;
	struct {
		struct perf_event_header header;
		u32 next_prev_pid;
		u32 next_prev_tid;
	} event;
};

constexpr unsigned int ksym_name_room = 128;

struct ksymbol_record {
	const char *name;
	unsigned int name_size;
	struct {
		struct perf_event_header header;
		u64 addr;
		u32 len;
		u16 ksym_type;
		u16 flags;
	} event;
};

struct bpf_record {
	struct {
		struct perf_event_header header;
		u16 type;
		u16 flags;
		u32 id;
		u8 tag[BPF_TAG_SIZE];
	} event;
};

// A program's symbol: "bpf_prog_", its tag in hex, and its name if any.
void bpf_prog_symbol(const struct bpf_prog *prog, char *sym)
{
	static const char hex[] = "0123456789abcdef";
	char *p = sym + strscpy(sym, "bpf_prog_", ksym_name_room);
	for (unsigned int i = 0; i < BPF_TAG_SIZE; i++) {
		*p++ = hex[prog->tag[i] >> 4];
		*p++ = hex[prog->tag[i] & 0xf];
	}
	*p = 0;
	if (prog->aux && prog->aux->name[0]) {
		*p++ = '_';
		strscpy(p, prog->aux->name, size_t(sym + ksym_name_room - p));
	}
}

void emit_prog_ksymbols(struct bpf_prog *prog, bool unregister)
{
	char sym[ksym_name_room];
	u32 count = prog->aux ? prog->aux->func_cnt : 0;
	if (!count) {
		bpf_prog_symbol(prog, sym);
		perf_event_ksymbol(PERF_RECORD_KSYMBOL_TYPE_BPF, reinterpret_cast<unsigned long>(prog->bpf_func),
				   prog->jited_len, unregister, sym);
		return;
	}
	for (u32 i = 0; i < count; i++) {
		struct bpf_prog *sub = prog->aux->func[i];
		bpf_prog_symbol(sub, sym);
		perf_event_ksymbol(PERF_RECORD_KSYMBOL_TYPE_BPF, reinterpret_cast<unsigned long>(sub->bpf_func),
				   sub->jited_len, unregister, sym);
	}
}

// An anonymous area's name: its own, the architecture's, or where it is.
const char *anon_name(struct vm_area_struct *vma)
{
	if (vma->vm_ops && vma->vm_ops->name) {
		if (const char *name = vma->vm_ops->name(vma))
			return name;
	}
	if (const char *name = arch_vma_name(vma))
		return name;
	struct mm_struct *mm = vma->vm_mm;
	if (!mm)
		return "[vdso]";
	if (vma->vm_start <= mm->start_brk && vma->vm_end >= mm->brk)
		return "[heap]";
	if (vma->vm_start <= mm->start_stack && vma->vm_end >= mm->start_stack)
		return "[stack]";
	return "//anon";
}

struct namespaces_record {
	struct task_struct *task;
	struct {
		struct perf_event_header header;
		u32 pid;
		u32 tid;
		u64 nr_namespaces;
		struct perf_ns_link_info link_info[NR_NAMESPACES];
	} event;
};

// The device and inode of the task's namespace file of one kind; an entry
// left 0 when it cannot be had.
void ns_link_info(struct perf_ns_link_info *info, struct task_struct *task, const struct proc_ns_operations *ops)
{
	struct path ns_path;
	if (ns_get_path(&ns_path, task, ops))
		return;
	struct inode *inode = d_inode(ns_path.dentry);
	info->dev = new_encode_dev(MAJOR(inode->i_sb->s_dev), MINOR(inode->i_sb->s_dev));
	info->ino = inode->i_ino;
	path_put(&ns_path);
}

struct cgroup_record {
	const char *path;
	unsigned int path_size;
	struct {
		struct perf_event_header header;
		u64 id;
	} event;
};

struct text_poke_record {
	const u8 *bytes;
	unsigned int bytes_size;
	struct {
		struct perf_event_header header;
		u64 addr;
		u16 old_len;
		u16 new_len;
	} event;
};
// The record's fixed part: the lengths end it, the bytes follow at once.
constexpr unsigned int text_poke_fixed = sizeof(struct perf_event_header) + 8 + 2 + 2;

} // namespace

extern "C" {

void perf_iterate_ctx(struct perf_event_context *ctx, perf_iterate_f output, void *data, bool all)
{
	struct perf_event *event;
	list_for_each_entry_rcu(event, &ctx->event_list, event_entry) {
		if (!all && (event->state < PERF_EVENT_STATE_INACTIVE || !event_filter_match(event)))
			continue;
		output(event, data);
	}
}

// With a context, its events only; else the side-band list and the
// current task's contexts.
void perf_iterate_sb(perf_iterate_f output, void *data, struct perf_event_context *task_ctx)
{
	rcu_read_lock();
	if (task_ctx) {
		perf_iterate_ctx(task_ctx, output, data, false);
	} else {
		struct perf_event *event;
		list_for_each_entry_rcu(event, &sb_events, sb_list) {
			if (event->state < PERF_EVENT_STATE_INACTIVE || !event_filter_match(event))
				continue;
			output(event, data);
		}
		for (int ctxn = 0; ctxn < perf_nr_task_contexts; ctxn++) {
			struct perf_event_context *ctx = READ_ONCE(current->perf_event_ctxp[ctxn]);
			if (ctx)
				perf_iterate_ctx(ctx, output, data, false);
		}
	}
	rcu_read_unlock();
}

void perf_event_task_output(struct perf_event *event, void *data)
{
	auto *rec = static_cast<struct task_record *>(data);
	if (!wants_task(event))
		return;
	struct task_struct *task = rec->task;
	rec->event.pid = perf_event_pid(event, task);
	rec->event.tid = perf_event_tid(event, task);
	if (rec->event.header.type == PERF_RECORD_EXIT) {
		rec->event.ppid = perf_event_pid(event, task->real_parent);
		rec->event.ptid = perf_event_pid(event, task->real_parent);
	} else {
		rec->event.ppid = perf_event_pid(event, current);
		rec->event.ptid = perf_event_tid(event, current);
	}
	rec->event.time = event->clock();
	output_record(event, &rec->event.header, &rec->event, sizeof rec->event, nullptr, 0);
}

void perf_event_comm_output(struct perf_event *event, void *data)
{
	auto *rec = static_cast<struct comm_record *>(data);
	if (!event->attr.comm)
		return;
	rec->event.pid = perf_event_pid(event, rec->task);
	rec->event.tid = perf_event_tid(event, rec->task);
	output_record(event, &rec->event.header, &rec->event, sizeof rec->event, rec->comm, rec->comm_size);
}

void perf_event_mmap_output(struct perf_event *event, void *data)
{
	auto *rec = static_cast<struct mmap_record *>(data);
	bool exec = rec->vma->vm_flags & VM_EXEC;
	if (exec ? !(event->attr.mmap || event->attr.mmap2) : !event->attr.mmap_data)
		return;
	rec->event.pid = perf_event_pid(event, current);
	rec->event.tid = perf_event_tid(event, current);
	if (!event->attr.mmap2) {
		rec->event.header.type = PERF_RECORD_MMAP;
		output_record(event, &rec->event.header, &rec->event, sizeof rec->event, rec->name, rec->name_size);
		return;
	}
	// The six fields of the longer form go between the two.
	struct {
		decltype(rec->event) base;
		u32 maj, min;
		u64 ino, ino_generation;
		u32 prot, flags;
	} ext = {rec->event, rec->maj, rec->min, rec->ino, rec->ino_generation, rec->prot, rec->flags};
	ext.base.header.type = PERF_RECORD_MMAP2;
	ext.base.header.size = u16(ext.base.header.size + 32);
	output_record(event, &ext.base.header, &ext, sizeof ext, rec->name, rec->name_size);
}

void perf_event_switch_output(struct perf_event *event, void *data)
{
	auto *rec = static_cast<struct switch_record *>(data);
	if (!event->attr.context_switch)
		return;
	// A task's own event knows which task it is; a CPU-wide one is told.
	struct perf_event_header header = rec->event.header;
	if (event->ctx && event->ctx->task) {
		header.type = PERF_RECORD_SWITCH;
		header.size = sizeof header;
		output_record(event, &header, &header, sizeof header, nullptr, 0);
		return;
	}
	auto body = rec->event;
	body.header.type = PERF_RECORD_SWITCH_CPU_WIDE;
	body.next_prev_pid = perf_event_pid(event, rec->next_prev);
	body.next_prev_tid = perf_event_tid(event, rec->next_prev);
	output_record(event, &body.header, &body, sizeof body, nullptr, 0);
}

void perf_event_ksymbol_output(struct perf_event *event, void *data)
{
	auto *rec = static_cast<struct ksymbol_record *>(data);
	if (!event->attr.ksymbol)
		return;
	output_record(event, &rec->event.header, &rec->event, sizeof rec->event, rec->name, rec->name_size);
}

void perf_event_bpf_output(struct perf_event *event, void *data)
{
	auto *rec = static_cast<struct bpf_record *>(data);
	if (!event->attr.bpf_event)
		return;
	output_record(event, &rec->event.header, &rec->event, sizeof rec->event, nullptr, 0);
}

void perf_event_namespaces_output(struct perf_event *event, void *data)
{
	auto *rec = static_cast<struct namespaces_record *>(data);
	if (!event->attr.namespaces)
		return;
	rec->event.pid = perf_event_pid(event, rec->task);
	rec->event.tid = perf_event_tid(event, rec->task);
	output_record(event, &rec->event.header, &rec->event, sizeof rec->event, nullptr, 0);
}

void perf_event_cgroup_output(struct perf_event *event, void *data)
{
	auto *rec = static_cast<struct cgroup_record *>(data);
	if (!event->attr.cgroup)
		return;
	output_record(event, &rec->event.header, &rec->event, sizeof rec->event, rec->path, rec->path_size);
}

void perf_event_text_poke_output(struct perf_event *event, void *data)
{
	auto *rec = static_cast<struct text_poke_record *>(data);
	if (!event->attr.text_poke)
		return;
	output_record(event, &rec->event.header, &rec->event, text_poke_fixed, rec->bytes, rec->bytes_size);
}

bool is_sb_event(struct perf_event *event)
{
	if (event->parent || (event->attach_state & PERF_ATTACH_TASK))
		return false;
	const struct perf_event_attr &attr = event->attr;
	return attr.mmap || attr.comm || attr.task || attr.mmap_data || attr.mmap2 || attr.comm_exec ||
	       attr.context_switch || attr.ksymbol || attr.bpf_event || attr.text_poke;
}

void perf_event_sb_account(struct perf_event *event, int delta)
{
	if (event->parent)
		return;
	if (event->attr.comm || event->attr.comm_exec)
		atomic_add(delta, &nr_comm_events);
	if (event->attr.mmap || event->attr.mmap_data || event->attr.mmap2)
		atomic_add(delta, &nr_mmap_events);
	if (event->attr.task)
		atomic_add(delta, &nr_task_events);
	if (event->attr.context_switch)
		atomic_add(delta, &nr_switch_events);
	if (event->attr.ksymbol)
		atomic_add(delta, &nr_ksymbol_events);
	if (event->attr.bpf_event)
		atomic_add(delta, &nr_bpf_events);
	if (event->attr.namespaces)
		atomic_add(delta, &nr_namespaces_events);
	if (event->attr.cgroup)
		atomic_add(delta, &nr_cgroup_events);
	if (event->attr.text_poke)
		atomic_add(delta, &nr_text_poke_events);
	// A CPU-wide event hears of every task.
	if (is_sb_event(event)) {
		ovrin::spin_lock_irqsave_guard guard(sb_lock);
		if (delta > 0)
			list_add_rcu(&event->sb_list, &sb_events);
		else
			list_del_rcu(&event->sb_list);
	}
}

void perf_event_task(struct task_struct *task, struct perf_event_context *task_ctx, int new_task)
{
	if (!atomic_read(&nr_comm_events) && !atomic_read(&nr_mmap_events) && !atomic_read(&nr_task_events))
		return;
	struct task_record rec = {};
	rec.task = task;
	rec.event.header.type = u32(new_task ? PERF_RECORD_FORK : PERF_RECORD_EXIT);
	rec.event.header.size = sizeof rec.event;
	perf_iterate_sb(perf_event_task_output, &rec, task_ctx);
}

void perf_event_switch(struct task_struct *task, struct task_struct *next_prev, bool sched_in)
{
	struct switch_record rec = {};
	rec.next_prev = next_prev;
	rec.event.header.size = sizeof rec.event;
	if (!sched_in) {
		rec.event.header.misc = PERF_RECORD_MISC_SWITCH_OUT;
		// Still runnable: it was preempted, it did not wait.
		if (task_is_running(task))
			rec.event.header.misc |= PERF_RECORD_MISC_SWITCH_OUT_PREEMPT;
	}
	perf_iterate_sb(perf_event_switch_output, &rec, nullptr);
}

void perf_event_ksymbol(u16 ksym_type, u64 addr, u32 len, bool unregister, const char *sym)
{
	if (!atomic_read(&nr_ksymbol_events))
		return;
	if (ksym_type == PERF_RECORD_KSYMBOL_TYPE_UNKNOWN || ksym_type >= PERF_RECORD_KSYMBOL_TYPE_MAX) {
		WARN_ONCE(1, "%s: Invalid KSYMBOL type 0x%x\n", __func__, ksym_type);
		return;
	}
	char name[ksym_name_room];
	memset(name, 0, sizeof name);
	strscpy(name, sym, sizeof name);
	struct ksymbol_record rec = {};
	rec.name = name;
	rec.name_size = unsigned(strlen(name) + 1 + 7) & ~7u;
	rec.event.header.type = PERF_RECORD_KSYMBOL;
	rec.event.header.size = u16(sizeof rec.event + rec.name_size);
	rec.event.addr = addr;
	rec.event.len = len;
	rec.event.ksym_type = ksym_type;
	rec.event.flags = unregister ? PERF_RECORD_KSYMBOL_FLAGS_UNREGISTER : 0;
	perf_iterate_sb(perf_event_ksymbol_output, &rec, nullptr);
}

void perf_event_bpf_event(struct bpf_prog *prog, unsigned short type, u16 flags)
{
	if (type != PERF_BPF_EVENT_PROG_LOAD && type != PERF_BPF_EVENT_PROG_UNLOAD)
		return;
	if (atomic_read(&nr_ksymbol_events))
		emit_prog_ksymbols(prog, type == PERF_BPF_EVENT_PROG_UNLOAD);
	if (!atomic_read(&nr_bpf_events))
		return;
	struct bpf_record rec = {};
	rec.event.header.type = PERF_RECORD_BPF_EVENT;
	rec.event.header.size = sizeof rec.event;
	rec.event.type = type;
	rec.event.flags = flags;
	rec.event.id = prog->aux ? prog->aux->id : 0;
	memcpy(rec.event.tag, prog->tag, BPF_TAG_SIZE);
	perf_iterate_sb(perf_event_bpf_output, &rec, nullptr);
}

void perf_event_fork(struct task_struct *task)
{
	perf_event_task(task, nullptr, 1);
	perf_event_namespaces(task);
}

void perf_event_namespaces(struct task_struct *task)
{
	if (!atomic_read(&nr_namespaces_events))
		return;
	struct namespaces_record rec = {};
	rec.task = task;
	rec.event.header.type = PERF_RECORD_NAMESPACES;
	rec.event.header.size = sizeof rec.event;
	rec.event.nr_namespaces = NR_NAMESPACES;
	struct perf_ns_link_info *info = rec.event.link_info;
	ns_link_info(&info[MNT_NS_INDEX], task, &mntns_operations);
	ns_link_info(&info[USER_NS_INDEX], task, &userns_operations);
	ns_link_info(&info[NET_NS_INDEX], task, &netns_operations);
	ns_link_info(&info[UTS_NS_INDEX], task, &utsns_operations);
	ns_link_info(&info[IPC_NS_INDEX], task, &ipcns_operations);
	ns_link_info(&info[PID_NS_INDEX], task, &pidns_operations);
	ns_link_info(&info[CGROUP_NS_INDEX], task, &cgroupns_operations);
	perf_iterate_sb(perf_event_namespaces_output, &rec, nullptr);
}

void perf_event_cgroup(struct cgroup *cgrp)
{
	if (!atomic_read(&nr_cgroup_events))
		return;
	struct cgroup_record rec = {};
	static const char enomem[16] = "//enomem";
	char *buf = static_cast<char *>(kzalloc(path_room, GFP_KERNEL));
	if (buf) {
		// Room for the padding after the path; the buffer is zeroed.
		int len = kernfs_path(cgrp->kn, buf, path_room - sizeof(u64));
		if (len < 0 || len >= int(path_room - sizeof(u64)))
			strscpy(buf, "//toolong", path_room);
		rec.path = buf;
		rec.path_size = unsigned(strlen(buf) + 1 + 7) & ~7u;
	} else {
		rec.path = enomem;
		rec.path_size = sizeof enomem;
	}
	rec.event.header.type = PERF_RECORD_CGROUP;
	rec.event.header.size = u16(sizeof rec.event + rec.path_size);
	rec.event.id = cgrp->kn->id;
	perf_iterate_sb(perf_event_cgroup_output, &rec, nullptr);
	kfree(buf);
}

void perf_event_text_poke(const void *addr, const void *old_bytes, size_t old_len, const void *new_bytes,
			  size_t new_len)
{
	if (!atomic_read(&nr_text_poke_events))
		return;
	if (old_len > U16_MAX || new_len > U16_MAX)
		return;
	// Both byte runs and the zeros after them, to a whole word.
	unsigned int total = unsigned(2 + old_len + 2 + new_len);
	unsigned int pad = ((total + 7) & ~7u) - total;
	unsigned int bytes_size = unsigned(old_len + new_len) + pad;
	if (sizeof(struct perf_event_header) + 8 + total + pad > U16_MAX)
		return;
	auto *bytes = static_cast<u8 *>(kzalloc(bytes_size ? bytes_size : 1, GFP_ATOMIC));
	if (!bytes)
		return;
	memcpy(bytes, old_bytes, old_len);
	memcpy(bytes + old_len, new_bytes, new_len);
	struct text_poke_record rec = {};
	rec.bytes = bytes;
	rec.bytes_size = bytes_size;
	rec.event.header.type = PERF_RECORD_TEXT_POKE;
	rec.event.header.misc = PERF_RECORD_MISC_KERNEL;
	rec.event.header.size = u16(sizeof(struct perf_event_header) + 8 + total + pad);
	rec.event.addr = reinterpret_cast<unsigned long>(addr);
	rec.event.old_len = u16(old_len);
	rec.event.new_len = u16(new_len);
	perf_iterate_sb(perf_event_text_poke_output, &rec, nullptr);
	kfree(bytes);
}

void perf_event_comm(struct task_struct *task, bool exec)
{
	if (!atomic_read(&nr_comm_events))
		return;
	struct comm_record rec = {};
	rec.task = task;
	strscpy(rec.comm, task->comm, sizeof rec.comm);
	rec.comm_size = unsigned(strlen(rec.comm) + 1 + 7) & ~7u;
	rec.event.header.type = PERF_RECORD_COMM;
	rec.event.header.misc = u16(exec ? PERF_RECORD_MISC_COMM_EXEC : 0);
	rec.event.header.size = u16(sizeof rec.event + rec.comm_size);
	perf_iterate_sb(perf_event_comm_output, &rec, nullptr);
}

void perf_event_mmap(struct vm_area_struct *vma)
{
	if (atomic_read(&nr_addr_filter_events))
		perf_addr_filters_adjust(vma);
	if (!atomic_read(&nr_mmap_events))
		return;
	struct mmap_record rec = {};
	rec.vma = vma;
	unsigned long flags = vma->vm_flags;
	rec.prot = ((flags & VM_READ) ? PROT_READ : 0) | ((flags & VM_WRITE) ? PROT_WRITE : 0) |
		   ((flags & VM_EXEC) ? PROT_EXEC : 0);
	rec.flags = (flags & VM_MAYSHARE) ? MAP_SHARED : MAP_PRIVATE;
	if (flags & VM_DENYWRITE)
		rec.flags |= MAP_DENYWRITE;
	if (flags & VM_MAYEXEC)
		rec.flags |= MAP_EXECUTABLE;
	if (flags & VM_LOCKED)
		rec.flags |= MAP_LOCKED;

	char *buf = nullptr;
	char tmp[16];
	const char *name;
	if (struct file *file = vma->vm_file) {
		buf = static_cast<char *>(kmalloc(path_room, GFP_KERNEL));
		if (!buf) {
			name = "//enomem";
		} else {
			// Room for the padding after the name.
			char *path = file_path(file, buf, int(path_room - sizeof(u64)));
			name = IS_ERR(path) ? "//toolong" : path;
		}
		struct inode *inode = file_inode(file);
		dev_t dev = inode->i_sb->s_dev;
		rec.maj = u32(dev >> 20);
		rec.min = u32(dev & 0xfffff);
		rec.ino = inode->i_ino;
		rec.ino_generation = inode->i_generation;
	} else {
		strscpy(tmp, anon_name(vma), sizeof tmp);
		name = tmp;
	}
	size_t len = strlen(name);
	// At least one NUL, then zeros to a whole word: names are copied into
	// a padded buffer (a path lies at the end of its buffer).
	unsigned int size = unsigned(len + 1 + 7) & ~7u;
	char *padded = buf ? buf : tmp;
	if (padded == tmp && size > sizeof tmp)
		size = sizeof tmp;
	if (name != padded)
		memmove(padded, name, len + 1);
	memset(padded + len, 0, size - len);
	rec.name = padded;
	rec.name_size = size;

	rec.event.header.type = PERF_RECORD_MMAP;
	rec.event.header.misc = PERF_RECORD_MISC_USER | ((flags & VM_EXEC) ? 0 : PERF_RECORD_MISC_MMAP_DATA);
	rec.event.header.size = u16(sizeof rec.event + size);
	rec.event.start = vma->vm_start;
	rec.event.len = vma->vm_end - vma->vm_start;
	rec.event.pgoff = u64(vma->vm_pgoff) << PAGE_SHIFT;
	perf_iterate_sb(perf_event_mmap_output, &rec, nullptr);
	kfree(buf);
}

void perf_log_throttle(struct perf_event *event, int enable)
{
	struct {
		struct perf_event_header header;
		u64 time;
		u64 id;
		u64 stream_id;
	} throttle_event = {
		.header = {.type = u32(enable ? PERF_RECORD_UNTHROTTLE : PERF_RECORD_THROTTLE),
			   .misc = 0,
			   .size = sizeof(throttle_event)},
		.time = event->clock(),
		.id = primary_event_id(event),
		.stream_id = event->id,
	};
	struct perf_sample_data sample;
	perf_event_header__init_id(&throttle_event.header, &sample, event);
	struct perf_output_handle handle;
	if (perf_output_begin(&handle, &sample, event, throttle_event.header.size))
		return;
	perf_output_copy(&handle, &throttle_event, sizeof throttle_event);
	perf_event__output_id_sample(event, &handle, &sample);
	perf_output_end(&handle);
}

void perf_event_read_event(struct perf_event *event, struct task_struct *task)
{
	struct {
		struct perf_event_header header;
		u32 pid;
		u32 tid;
	} read_event = {
		.header = {.type = PERF_RECORD_READ, .misc = 0, .size = u16(sizeof(read_event) + event->read_size)},
		.pid = perf_event_pid(event, task),
		.tid = perf_event_tid(event, task),
	};
	struct perf_sample_data sample;
	perf_event_header__init_id(&read_event.header, &sample, event);
	struct perf_output_handle handle;
	if (perf_output_begin(&handle, &sample, event, read_event.header.size))
		return;
	perf_output_copy(&handle, &read_event, sizeof read_event);
	perf_output_read(&handle, event);
	perf_event__output_id_sample(event, &handle, &sample);
	perf_output_end(&handle);
}

// Writes a record of fixed body (header included) and the event's trailer.
static void output_fixed(struct perf_event *event, struct perf_event_header *header, const void *record,
			 unsigned int size)
{
	struct perf_sample_data sample;
	perf_event_header__init_id(header, &sample, event);
	struct perf_output_handle handle;
	if (perf_output_begin(&handle, &sample, event, header->size))
		return;
	perf_output_copy(&handle, record, size);
	perf_event__output_id_sample(event, &handle, &sample);
	perf_output_end(&handle);
}

void perf_log_lost_samples(struct perf_event *event, u64 lost)
{
	struct {
		struct perf_event_header header;
		u64 lost;
	} lost_samples_event = {
		.header = {.type = PERF_RECORD_LOST_SAMPLES, .misc = 0, .size = sizeof(lost_samples_event)},
		.lost = lost,
	};
	output_fixed(event, &lost_samples_event.header, &lost_samples_event, sizeof lost_samples_event);
}

void perf_event_aux_event(struct perf_event *event, unsigned long head, unsigned long size, u64 flags)
{
	struct {
		struct perf_event_header header;
		u64 offset;
		u64 size;
		u64 flags;
	} rec = {
		.header = {.type = PERF_RECORD_AUX, .misc = 0, .size = sizeof(rec)},
		.offset = head,
		.size = size,
		.flags = flags,
	};
	output_fixed(event, &rec.header, &rec, sizeof rec);
}

void perf_log_itrace_start(struct perf_event *event)
{
	if (event->parent)
		event = event->parent;
	if (!(event->pmu->capabilities & PERF_PMU_CAP_ITRACE) || (event->attach_state & PERF_ATTACH_ITRACE))
		return;
	struct {
		struct perf_event_header header;
		u32 pid;
		u32 tid;
	} rec = {
		.header = {.type = PERF_RECORD_ITRACE_START, .misc = 0, .size = sizeof(rec)},
		.pid = perf_event_pid(event, current),
		.tid = perf_event_tid(event, current),
	};
	output_fixed(event, &rec.header, &rec, sizeof rec);
}

void perf_event_itrace_started(struct perf_event *event)
{
	event->attach_state |= PERF_ATTACH_ITRACE;
}
}
