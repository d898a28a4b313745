// The iterator targets of the BPF core: maps and programs by ID, tasks by
// their number in the opener's PID namespace, every open file of every
// task, and the elements of one map (whose walk its map type supplies).
// Each walk holds a reference on the object shown, and its stop call with
// no object runs the program once more to end the walk.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/math.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>

namespace {

template <class Ctx>
int run_show(struct seq_file *seq, bool in_stop, Ctx &ctx)
{
	struct bpf_iter_meta meta = {};
	meta.seq = seq;
	struct bpf_prog *prog = bpf_iter_get_info(&meta, in_stop);
	if (!prog)
		return 0;
	ctx.meta = &meta;
	return bpf_iter_run_prog(prog, &ctx);
}

// Maps and programs, in ascending ID order.
template <class Obj, Obj *(*get_next)(u32 *), void (*put)(Obj *), class Ctx, Obj *Ctx::*field>
struct id_walk {
	static void *start(struct seq_file *seq, loff_t *pos)
	{
		Obj *obj = get_next(static_cast<u32 *>(seq->private_));
		if (obj && *pos == 0)
			++*pos;
		return obj;
	}
	static void *next(struct seq_file *seq, void *v, loff_t *pos)
	{
		auto *id = static_cast<u32 *>(seq->private_);
		++*id;
		++*pos;
		put(static_cast<Obj *>(v));
		return get_next(id);
	}
	static int show_obj(struct seq_file *seq, void *v, bool in_stop)
	{
		Ctx ctx = {};
		ctx.*field = static_cast<Obj *>(v);
		return run_show(seq, in_stop, ctx);
	}
	static int show(struct seq_file *seq, void *v) { return show_obj(seq, v, false); }
	static void stop(struct seq_file *seq, void *v)
	{
		if (!v)
			show_obj(seq, nullptr, true);
		else
			put(static_cast<Obj *>(v));
	}
	static constexpr struct seq_operations ops = {.start = start, .stop = stop, .next = next, .show = show};
	static constexpr struct bpf_iter_seq_info seq_info = {.seq_ops = &ops, .seq_priv_size = sizeof(u32)};
};

using map_walk = id_walk<struct bpf_map, bpf_map_get_curr_or_next, bpf_map_put, struct bpf_iter__bpf_map,
			 &bpf_iter__bpf_map::map>;
using prog_walk = id_walk<struct bpf_prog, bpf_prog_get_curr_or_next, bpf_prog_put, struct bpf_iter__bpf_prog,
			  &bpf_iter__bpf_prog::prog>;

struct bpf_iter_seq_task_common {
	struct pid_namespace *ns;
};

struct bpf_iter_seq_task_info {
	struct bpf_iter_seq_task_common common;
	u32 tid;
};

struct bpf_iter_seq_task_file_info {
	struct bpf_iter_seq_task_common common;
	struct task_struct *task;
	struct files_struct *files;
	u32 tid;
	u32 fd;
};

int init_seq_pidns(void *priv_data, struct bpf_iter_aux_info *)
{
	static_cast<struct bpf_iter_seq_task_common *>(priv_data)->ns = get_pid_ns(task_active_pid_ns(current));
	return 0;
}

void fini_seq_pidns(void *priv_data)
{
	put_pid_ns(static_cast<struct bpf_iter_seq_task_common *>(priv_data)->ns);
}

// The task of the first number at or above *tid in ns, referenced, with
// *tid set to its number; a number without a task is passed over, and so
// is a thread sharing its leader's files when skip_dup_files is set.
struct task_struct *task_seq_get_next(struct pid_namespace *ns, u32 *tid, bool skip_dup_files)
{
	struct task_struct *task = nullptr;
	rcu_read_lock();
	for (;;) {
		struct pid *pid = find_ge_pid(int(*tid), ns);
		if (!pid)
			break;
		*tid = u32(pid_nr_ns(pid, ns));
		task = get_pid_task(pid, PIDTYPE_PID);
		if (task && skip_dup_files && !thread_group_leader(task) && task->files == task->group_leader->files) {
			put_task_struct(task);
			task = nullptr;
		}
		if (task)
			break;
		++*tid;
	}
	rcu_read_unlock();
	return task;
}

int task_show(struct seq_file *seq, void *v, bool in_stop)
{
	struct bpf_iter__task ctx = {};
	ctx.task = static_cast<struct task_struct *>(v);
	return run_show(seq, in_stop, ctx);
}

void *task_seq_start(struct seq_file *seq, loff_t *pos)
{
	auto *info = static_cast<struct bpf_iter_seq_task_info *>(seq->private_);
	struct task_struct *task = task_seq_get_next(info->common.ns, &info->tid, false);
	if (task && *pos == 0)
		++*pos;
	return task;
}

void *task_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	auto *info = static_cast<struct bpf_iter_seq_task_info *>(seq->private_);
	++*pos;
	++info->tid;
	put_task_struct(static_cast<struct task_struct *>(v));
	return task_seq_get_next(info->common.ns, &info->tid, false);
}

int task_seq_show(struct seq_file *seq, void *v)
{
	return task_show(seq, v, false);
}

void task_seq_stop(struct seq_file *seq, void *v)
{
	if (!v)
		task_show(seq, nullptr, true);
	else
		put_task_struct(static_cast<struct task_struct *>(v));
}

// The next open file from the saved task and descriptor on, referenced.
struct file *task_file_seq_get_next(struct bpf_iter_seq_task_file_info *info)
{
	struct task_struct *task = info->task;
	struct files_struct *files = info->files;
	u32 tid = info->tid, fd = info->fd;
	for (;;) {
		if (!task) {
			task = task_seq_get_next(info->common.ns, &tid, true);
			if (!task)
				break;
			files = get_files_struct(task);
			if (!files) {
				put_task_struct(task);
				task = nullptr;
				tid++;
				fd = 0;
				continue;
			}
			// A new task starts at its first descriptor.
			if (tid != info->tid)
				fd = 0;
			info->task = task;
			info->files = files;
			info->tid = tid;
		}
		rcu_read_lock();
		for (;; fd++) {
			struct fdtable *fdt = files_fdtable(files);
			if (fd >= fdt->max_fds)
				break;
			struct file *f = READ_ONCE(fdt->fd[fd]);
			if (!f || !atomic_long_inc_not_zero(&f->f_count))
				continue;
			info->fd = fd;
			rcu_read_unlock();
			return f;
		}
		rcu_read_unlock();
		put_files_struct(files);
		put_task_struct(task);
		task = nullptr;
		files = nullptr;
		tid = ++info->tid;
		fd = 0;
	}
	info->task = nullptr;
	info->files = nullptr;
	info->fd = 0;
	return nullptr;
}

int task_file_show(struct seq_file *seq, void *v, bool in_stop)
{
	auto *info = static_cast<struct bpf_iter_seq_task_file_info *>(seq->private_);
	struct bpf_iter__task_file ctx = {};
	ctx.task = info->task;
	ctx.fd = info->fd;
	ctx.file = static_cast<struct file *>(v);
	return run_show(seq, in_stop, ctx);
}

void *task_file_seq_start(struct seq_file *seq, loff_t *pos)
{
	auto *info = static_cast<struct bpf_iter_seq_task_file_info *>(seq->private_);
	info->task = nullptr;
	info->files = nullptr;
	struct file *file = task_file_seq_get_next(info);
	if (file && *pos == 0)
		++*pos;
	return file;
}

void *task_file_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	auto *info = static_cast<struct bpf_iter_seq_task_file_info *>(seq->private_);
	++*pos;
	++info->fd;
	fput(static_cast<struct file *>(v));
	return task_file_seq_get_next(info);
}

int task_file_seq_show(struct seq_file *seq, void *v)
{
	return task_file_show(seq, v, false);
}

void task_file_seq_stop(struct seq_file *seq, void *v)
{
	auto *info = static_cast<struct bpf_iter_seq_task_file_info *>(seq->private_);
	if (!v) {
		task_file_show(seq, nullptr, true);
		return;
	}
	fput(static_cast<struct file *>(v));
	put_files_struct(info->files);
	put_task_struct(info->task);
	info->files = nullptr;
	info->task = nullptr;
}

constexpr struct seq_operations task_seq_ops = {
	.start = task_seq_start, .stop = task_seq_stop, .next = task_seq_next, .show = task_seq_show};
constexpr struct seq_operations task_file_seq_ops = {.start = task_file_seq_start,
						     .stop = task_file_seq_stop,
						     .next = task_file_seq_next,
						     .show = task_file_seq_show};
constexpr struct bpf_iter_seq_info task_seq_info = {
	.seq_ops = &task_seq_ops,
	.init_seq_private = init_seq_pidns,
	.fini_seq_private = fini_seq_pidns,
	.seq_priv_size = sizeof(struct bpf_iter_seq_task_info),
};
constexpr struct bpf_iter_seq_info task_file_seq_info = {
	.seq_ops = &task_file_seq_ops,
	.init_seq_private = init_seq_pidns,
	.fini_seq_private = fini_seq_pidns,
	.seq_priv_size = sizeof(struct bpf_iter_seq_task_file_info),
};

void bpf_iter_map_show_fdinfo(const struct bpf_iter_aux_info *aux, struct seq_file *seq)
{
	seq_printf(seq, "map_id:\t%u\n", aux->map->id);
}

int bpf_iter_map_fill_link_info(const struct bpf_iter_aux_info *aux, struct bpf_link_info *info)
{
	info->iter.map_id = aux->map->id;
	return 0;
}

constexpr struct bpf_ctx_arg_aux obj_arg = {offsetof(struct bpf_iter__bpf_map, map), PTR_TO_BTF_ID_OR_NULL, 0};

const struct bpf_iter_reg targets[] = {
	{.target = "bpf_map", .ctx_arg_info_size = 1, .ctx_arg_info = {obj_arg}, .seq_info = &map_walk::seq_info},
	{
		.target = "bpf_map_elem",
		.attach_target = bpf_iter_attach_map,
		.detach_target = bpf_iter_detach_map,
		.show_fdinfo = bpf_iter_map_show_fdinfo,
		.fill_link_info = bpf_iter_map_fill_link_info,
		.ctx_arg_info_size = 2,
		.ctx_arg_info = {{offsetof(struct bpf_iter__bpf_map_elem, key), PTR_TO_RDONLY_BUF_OR_NULL, 0},
				 {offsetof(struct bpf_iter__bpf_map_elem, value), PTR_TO_RDWR_BUF_OR_NULL, 0}},
	},
	{.target = "task", .ctx_arg_info_size = 1, .ctx_arg_info = {obj_arg}, .seq_info = &task_seq_info},
	{
		.target = "task_file",
		.ctx_arg_info_size = 2,
		.ctx_arg_info = {obj_arg, {offsetof(struct bpf_iter__task_file, file), PTR_TO_BTF_ID_OR_NULL, 0}},
		.seq_info = &task_file_seq_info,
	},
	{.target = "bpf_prog", .ctx_arg_info_size = 1, .ctx_arg_info = {obj_arg}, .seq_info = &prog_walk::seq_info},
};

} // namespace

extern "C" {

int bpf_iter_targets_init(void)
{
	for (const auto &reg : targets) {
		int err = bpf_iter_reg_target(&reg);
		if (err)
			return err;
	}
	return 0;
}
late_initcall(bpf_iter_targets_init);

int bpf_iter_attach_map(struct bpf_prog *prog, union bpf_iter_link_info *linfo, struct bpf_iter_aux_info *aux)
{
	if (!linfo->map.map_fd)
		return -EBADF;
	struct bpf_map *map = bpf_map_get_with_uref(linfo->map.map_fd);
	if (IS_ERR(map))
		return int(PTR_ERR(map));
	u32 value_size = map->value_size;
	switch (map->map_type) {
	case BPF_MAP_TYPE_PERCPU_HASH:
	case BPF_MAP_TYPE_LRU_PERCPU_HASH:
	case BPF_MAP_TYPE_PERCPU_ARRAY:
		value_size = round_up(map->value_size, 8u) * num_possible_cpus();
		break;
	case BPF_MAP_TYPE_HASH:
	case BPF_MAP_TYPE_LRU_HASH:
	case BPF_MAP_TYPE_ARRAY:
		break;
	default:
		bpf_map_put_with_uref(map);
		return -EINVAL;
	}
	if (prog->aux->max_rdonly_access > map->key_size || prog->aux->max_rdwr_access > value_size) {
		bpf_map_put_with_uref(map);
		return -EACCES;
	}
	aux->map = map;
	return 0;
}

void bpf_iter_detach_map(struct bpf_iter_aux_info *aux)
{
	bpf_map_put_with_uref(aux->map);
}

} // extern "C"
