// Saved command names of traced pids (a cache of recent pid and name
// pairs, filled while records are written) and thread-group ids, with
// the files "saved_cmdlines", "saved_cmdlines_size" and "saved_tgids".
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/seq_file.h>
#include <ovrin/smp.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

namespace {

constexpr unsigned SAVED_CMDLINES_DEFAULT = 128;
constexpr unsigned NO_CMDLINE_MAP = ~0U;

struct saved_cmdlines_buffer {
	unsigned map_pid_to_cmdline[PID_MAX_DEFAULT + 1];
	unsigned *map_cmdline_to_pid;
	unsigned cmdline_num;
	int cmdline_idx;
	char saved_cmdlines[];
};

constexpr size_t HEADER = sizeof(struct saved_cmdlines_buffer);
static_assert(HEADER == 131088, "the header before the names");
constexpr size_t SLOT = TRACE_COMM_LEN + sizeof(unsigned);

constinit struct saved_cmdlines_buffer *savedcmd;
// Held by listings and the resize: a listing's buffer is never freed
// under it.  The recording probe and lookups run with interrupts off,
// so they see either buffer whole.
constinit struct mutex savedcmd_mutex;
BSS_INIT_LIST_HEAD(savedcmd_mutex, &savedcmd_mutex.wait_list);
constinit bool negative_pid_warned;

unsigned block_order(unsigned val)
{
	return unsigned(get_order(HEADER + size_t(val) * SLOT));
}

void free_saved_cmdlines_buffer(struct saved_cmdlines_buffer *s)
{
	if (!s)
		return;
	free_pages(reinterpret_cast<unsigned long>(s), block_order(s->cmdline_num));
}

struct saved_cmdlines_buffer *allocate_cmdlines_buffer(unsigned val)
{
	unsigned order = block_order(val);
	auto *s = reinterpret_cast<struct saved_cmdlines_buffer *>(__get_free_pages(GFP_KERNEL, order));
	if (!s)
		return nullptr;
	unsigned num = unsigned(((PAGE_SIZE << order) - HEADER) / SLOT);
	memset(s, 0, HEADER);
	s->cmdline_num = num;
	s->map_cmdline_to_pid = reinterpret_cast<unsigned *>(s->saved_cmdlines + size_t(num) * TRACE_COMM_LEN);
	memset(s->map_pid_to_cmdline, 0xff, sizeof(s->map_pid_to_cmdline));
	memset(s->map_cmdline_to_pid, 0xff, size_t(num) * sizeof(unsigned));
	s->cmdline_idx = 0;
	return s;
}

char *get_saved_cmdlines(int idx)
{
	return &savedcmd->saved_cmdlines[idx * TRACE_COMM_LEN];
}

bool trace_save_cmdline(struct task_struct *tsk)
{
	if (!tsk->pid)
		return true;
	if (!savedcmd)
		return false;
	unsigned tpid = unsigned(tsk->pid) & (PID_MAX_DEFAULT - 1);
	unsigned idx = savedcmd->map_pid_to_cmdline[tpid];
	if (idx == NO_CMDLINE_MAP) {
		idx = (unsigned(savedcmd->cmdline_idx) + 1) % savedcmd->cmdline_num;
		savedcmd->map_pid_to_cmdline[tpid] = idx;
		savedcmd->cmdline_idx = int(idx);
	}
	savedcmd->map_cmdline_to_pid[idx] = unsigned(tsk->pid);
	memcpy(get_saved_cmdlines(int(idx)), tsk->comm, TRACE_COMM_LEN);
	return true;
}

bool trace_save_tgid(struct task_struct *tsk)
{
	if (!tsk->pid)
		return true;
	int *map = READ_ONCE(tgid_map);
	if (!map || tsk->pid > tgid_map_max)
		return false;
	map[tsk->pid] = tsk->tgid;
	return true;
}

bool tracing_record_taskinfo_skip(int flags)
{
	return !flags || !trace_taskinfo_save[smp_processor_id()];
}

// --- files ---

unsigned *next_used(unsigned *from)
{
	for (unsigned *end = &savedcmd->map_cmdline_to_pid[savedcmd->cmdline_num]; from < end; from++) {
		if (*from != NO_CMDLINE_MAP)
			return from;
	}
	return nullptr;
}

void *saved_cmdlines_start(struct seq_file *, loff_t *pos)
{
	mutex_lock(&savedcmd_mutex);
	if (!savedcmd)
		return nullptr;
	unsigned *v = next_used(savedcmd->map_cmdline_to_pid);
	for (loff_t l = 0; v && l < *pos; l++)
		v = next_used(v + 1);
	return v;
}

void *saved_cmdlines_next(struct seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	return next_used(static_cast<unsigned *>(v) + 1);
}

void saved_cmdlines_stop(struct seq_file *, void *)
{
	mutex_unlock(&savedcmd_mutex);
}

int saved_cmdlines_show(struct seq_file *m, void *v)
{
	char buf[TRACE_COMM_LEN];
	int pid = int(*static_cast<unsigned *>(v));
	trace_find_cmdline(pid, buf);
	seq_printf(m, "%d %s\n", pid, buf);
	return 0;
}

const struct seq_operations tracing_saved_cmdlines_seq_ops = {
	.start = saved_cmdlines_start,
	.stop = saved_cmdlines_stop,
	.next = saved_cmdlines_next,
	.show = saved_cmdlines_show,
};

int tracing_saved_cmdlines_open(struct inode *, struct file *filp)
{
	int ret = tracing_check_open_get_tr(nullptr);
	if (ret)
		return ret;
	return seq_open(filp, &tracing_saved_cmdlines_seq_ops);
}

ssize_t tracing_saved_cmdlines_size_read(struct file *, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];
	mutex_lock(&savedcmd_mutex);
	int r = scnprintf(buf, sizeof(buf), "%u\n", savedcmd ? savedcmd->cmdline_num : 0);
	mutex_unlock(&savedcmd_mutex);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, size_t(r));
}

int tracing_resize_saved_cmdlines(unsigned val)
{
	struct saved_cmdlines_buffer *s = allocate_cmdlines_buffer(val);
	if (!s)
		return -ENOMEM;
	mutex_lock(&savedcmd_mutex);
	unsigned long flags;
	local_irq_save(flags);
	struct saved_cmdlines_buffer *old = savedcmd;
	savedcmd = s;
	local_irq_restore(flags);
	mutex_unlock(&savedcmd_mutex);
	free_saved_cmdlines_buffer(old);
	return 0;
}

ssize_t tracing_saved_cmdlines_size_write(struct file *, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	unsigned long val;
	int ret = kstrtoul_from_user(ubuf, cnt, 10, &val);
	if (ret)
		return ret;
	if (!val || val > PID_MAX_DEFAULT)
		return -EINVAL;
	ret = tracing_resize_saved_cmdlines(unsigned(val));
	if (ret < 0)
		return ret;
	*ppos += ssize_t(cnt);
	return ssize_t(cnt);
}

int *tgid_at(loff_t pos)
{
	int *map = READ_ONCE(tgid_map);
	if (!map)
		return nullptr;
	for (; pos <= tgid_map_max; pos++) {
		if (map[pos])
			return &map[pos];
	}
	return nullptr;
}

void *saved_tgids_start(struct seq_file *, loff_t *pos)
{
	int *v = tgid_at(*pos);
	if (v)
		*pos = v - tgid_map;
	return v;
}

void *saved_tgids_next(struct seq_file *, void *, loff_t *pos)
{
	int *v = tgid_at(*pos + 1);
	*pos = v ? v - tgid_map : tgid_map_max + 1;
	return v;
}

void saved_tgids_stop(struct seq_file *, void *)
{
}

int saved_tgids_show(struct seq_file *m, void *v)
{
	int *entry = static_cast<int *>(v);
	seq_printf(m, "%d %d\n", int(entry - tgid_map), *entry);
	return 0;
}

const struct seq_operations tracing_saved_tgids_seq_ops = {
	.start = saved_tgids_start,
	.stop = saved_tgids_stop,
	.next = saved_tgids_next,
	.show = saved_tgids_show,
};

int tracing_saved_tgids_open(struct inode *, struct file *filp)
{
	int ret = tracing_check_open_get_tr(nullptr);
	if (ret)
		return ret;
	return seq_open(filp, &tracing_saved_tgids_seq_ops);
}

} // namespace

extern "C" {

constinit bool trace_taskinfo_save[NR_CPUS];
// The thread group of every pid up to tgid_map_max, made the first time
// "record-tgid" is set and kept from then on (readers take it without a
// lock).
constinit int *tgid_map;
constinit int tgid_map_max;

int trace_alloc_tgid_map(void)
{
	if (READ_ONCE(tgid_map))
		return 0;
	auto *map = static_cast<int *>(kcalloc(size_t(pid_max) + 1, sizeof(int), GFP_KERNEL));
	if (!map)
		return -ENOMEM;
	tgid_map_max = pid_max;
	// The bound is in place before a reader on this CPU sees the map.
	barrier();
	WRITE_ONCE(tgid_map, map);
	return 0;
}

void __trace_find_cmdline(int pid, char comm[])
{
	if (!pid) {
		strcpy(comm, "<idle>");
		return;
	}
	if (pid < 0) {
		if (!negative_pid_warned) {
			negative_pid_warned = true;
			WARN_ON(1);
		}
		strcpy(comm, "<XXX>");
		return;
	}
	if (savedcmd) {
		unsigned map = savedcmd->map_pid_to_cmdline[unsigned(pid) & (PID_MAX_DEFAULT - 1)];
		if (map != NO_CMDLINE_MAP && savedcmd->map_cmdline_to_pid[map] == unsigned(pid)) {
			strscpy(comm, get_saved_cmdlines(int(map)), TRACE_COMM_LEN);
			return;
		}
	}
	strcpy(comm, "<...>");
}

void trace_find_cmdline(int pid, char comm[])
{
	unsigned long flags;
	local_irq_save(flags);
	__trace_find_cmdline(pid, comm);
	local_irq_restore(flags);
}

int *trace_find_tgid_ptr(int pid)
{
	int *map = READ_ONCE(tgid_map);
	if (!map || pid < 0 || pid > tgid_map_max)
		return nullptr;
	return &map[pid];
}

int trace_find_tgid(int pid)
{
	int *ptr = trace_find_tgid_ptr(pid);
	return ptr ? *ptr : 0;
}

void tracing_record_taskinfo(struct task_struct *task, int flags)
{
	if (tracing_record_taskinfo_skip(flags))
		return;
	bool done = true;
	unsigned long irqflags;
	local_irq_save(irqflags);
	if (flags & TRACE_RECORD_CMDLINE)
		done = trace_save_cmdline(task) && done;
	if (flags & TRACE_RECORD_TGID)
		done = trace_save_tgid(task) && done;
	local_irq_restore(irqflags);
	if (done)
		trace_taskinfo_save[smp_processor_id()] = false;
}

void tracing_record_taskinfo_sched_switch(struct task_struct *prev, struct task_struct *next, int flags)
{
	if (tracing_record_taskinfo_skip(flags))
		return;
	bool done = true;
	if (flags & TRACE_RECORD_CMDLINE) {
		done = trace_save_cmdline(prev) && done;
		done = trace_save_cmdline(next) && done;
	}
	if (flags & TRACE_RECORD_TGID) {
		done = trace_save_tgid(prev) && done;
		done = trace_save_tgid(next) && done;
	}
	if (done)
		trace_taskinfo_save[smp_processor_id()] = false;
}

void tracing_record_cmdline(struct task_struct *task)
{
	tracing_record_taskinfo(task, TRACE_RECORD_CMDLINE);
}

void tracing_record_tgid(struct task_struct *task)
{
	tracing_record_taskinfo(task, TRACE_RECORD_TGID);
}

int trace_create_savedcmd(void)
{
	savedcmd = allocate_cmdlines_buffer(SAVED_CMDLINES_DEFAULT);
	return savedcmd ? 0 : -ENOMEM;
}

const struct file_operations tracing_saved_cmdlines_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tracing_saved_cmdlines_open,
	.release = seq_release,
};

const struct file_operations tracing_saved_cmdlines_size_fops = {
	.llseek = generic_file_llseek,
	.read = tracing_saved_cmdlines_size_read,
	.write = tracing_saved_cmdlines_size_write,
	.open = tracing_open_generic,
};

const struct file_operations tracing_saved_tgids_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tracing_saved_tgids_open,
	.release = seq_release,
};

} // extern "C"
