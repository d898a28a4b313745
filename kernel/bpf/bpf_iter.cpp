// Iterators: the registry of targets, iterator links, and the files that
// run a link's program once per object of a walk, into a 32 KiB buffer
// user space reads.  A read shows at most what fits and at most a million
// objects, and the walk goes on from where it stopped at the next read.
#include <ovrin/init.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/atomic.h>
#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/filter.h>
#include <ovrin/fs.h>
#include <ovrin/list.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

constexpr size_t seq_buf_size = 8 * PAGE_SIZE;
constexpr u32 max_iter_objects = 1000000;

struct bpf_iter_target_info {
	struct list_head list;
	const struct bpf_iter_reg *reg_info;
	// The attach BTF ID of the first program that named this target.
	u32 btf_id;
};

struct bpf_iter_link {
	struct bpf_link link;
	struct bpf_iter_aux_info aux;
	struct bpf_iter_target_info *tinfo;
};

// In front of a target's private bytes, which the seq_file points at.
struct bpf_iter_priv_data {
	struct bpf_iter_target_info *tinfo;
	const struct bpf_iter_seq_info *seq_info;
	struct bpf_prog *prog;
	u64 session_id;
	u64 seq_num;
	bool done_stop;
	u8 target_private[] __aligned(8);
};

struct list_head targets;
BSS_INIT_LIST_HEAD(targets_init, &targets);
DEFINE_MUTEX(targets_mutex);
// A link's program while it is replaced or taken by a new walk.
DEFINE_MUTEX(link_mutex);
atomic64_t session_id;

struct bpf_iter_priv_data *priv_of(struct seq_file *seq)
{
	return reinterpret_cast<struct bpf_iter_priv_data *>(static_cast<u8 *>(seq->private_) -
							     offsetof(struct bpf_iter_priv_data, target_private));
}

struct bpf_iter_link *iter_link_of(struct bpf_link *link)
{
	return container_of(link, struct bpf_iter_link, link);
}

void bpf_iter_inc_seq_num(struct seq_file *seq)
{
	priv_of(seq)->seq_num++;
}

void bpf_iter_dec_seq_num(struct seq_file *seq)
{
	priv_of(seq)->seq_num--;
}

int iter_release(struct inode *inode, struct file *file)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	if (!seq)
		return 0;
	struct bpf_iter_priv_data *priv = priv_of(seq);
	if (priv->seq_info->fini_seq_private)
		priv->seq_info->fini_seq_private(priv->target_private);
	bpf_prog_put(priv->prog);
	seq->private_ = priv;
	return seq_release_private(inode, file);
}

int prepare_seq_file(struct file *file, struct bpf_iter_link *link)
{
	struct bpf_prog *prog;
	{
		ovrin::mutex_guard lock(link_mutex);
		prog = link->link.prog;
		bpf_prog_inc(prog);
	}
	struct bpf_iter_target_info *tinfo = link->tinfo;
	struct bpf_map *map = link->aux.map;
	auto *seq_info = map && map->ops->iter_seq_info
				 ? static_cast<const struct bpf_iter_seq_info *>(map->ops->iter_seq_info)
				 : tinfo->reg_info->seq_info;
	// A map type without a walk of its elements.
	if (!seq_info) {
		bpf_prog_put(prog);
		return -EOPNOTSUPP;
	}
	auto *priv = static_cast<struct bpf_iter_priv_data *>(__seq_open_private(
		file, seq_info->seq_ops, int(sizeof(struct bpf_iter_priv_data) + seq_info->seq_priv_size)));
	if (!priv) {
		bpf_prog_put(prog);
		return -ENOMEM;
	}
	if (seq_info->init_seq_private) {
		int err = seq_info->init_seq_private(priv->target_private, &link->aux);
		if (err) {
			seq_release_private(file->f_inode, file);
			file->private_data = nullptr;
			bpf_prog_put(prog);
			return err;
		}
	}
	priv->tinfo = tinfo;
	priv->seq_info = seq_info;
	priv->prog = prog;
	priv->session_id = u64(atomic64_inc_return(&session_id));
	priv->seq_num = 0;
	priv->done_stop = false;
	static_cast<struct seq_file *>(file->private_data)->private_ = priv->target_private;
	return 0;
}

int iter_open(struct inode *inode, struct file *file)
{
	return prepare_seq_file(file, iter_link_of(static_cast<struct bpf_link *>(inode->i_private)));
}

loff_t iter_llseek(struct file *, loff_t, int)
{
	return -ESPIPE;
}

// Copies what the buffer holds, as much as fits; the rest waits.
ssize_t copy_out(struct seq_file *seq, user_ptr<char> buf, size_t size)
{
	size_t n = ovrin::min(seq->count, size);
	if (copy_to_user(buf, seq->buf + seq->from, n))
		return -EFAULT;
	seq->count -= n;
	seq->from += n;
	return ssize_t(n);
}

void bpf_iter_link_release(struct bpf_link *link)
{
	struct bpf_iter_link *iter_link = iter_link_of(link);
	if (iter_link->tinfo->reg_info->detach_target)
		iter_link->tinfo->reg_info->detach_target(&iter_link->aux);
}

void bpf_iter_link_dealloc(struct bpf_link *link)
{
	kfree(iter_link_of(link));
}

bool bpf_iter_support_resched(const struct bpf_prog *old_prog, const struct bpf_prog *new_prog)
{
	return old_prog->type == new_prog->type && old_prog->expected_attach_type == new_prog->expected_attach_type &&
	       old_prog->aux->attach_btf_id == new_prog->aux->attach_btf_id;
}

int bpf_iter_link_replace(struct bpf_link *link, struct bpf_prog *new_prog, struct bpf_prog *old_prog)
{
	ovrin::mutex_guard lock(link_mutex);
	if (old_prog && link->prog != old_prog)
		return -EPERM;
	if (!bpf_iter_support_resched(link->prog, new_prog))
		return -EINVAL;
	old_prog = xchg(&link->prog, new_prog);
	bpf_prog_put(old_prog);
	return 0;
}

void bpf_iter_link_show_fdinfo(const struct bpf_link *link, struct seq_file *seq)
{
	auto *iter_link = container_of(link, struct bpf_iter_link, link);
	const struct bpf_iter_reg *reg = iter_link->tinfo->reg_info;
	seq_printf(seq, "target_name:\t%s\n", reg->target);
	if (reg->show_fdinfo)
		reg->show_fdinfo(&iter_link->aux, seq);
}

int bpf_iter_link_fill_link_info(const struct bpf_link *link, struct bpf_link_info *info)
{
	auto *iter_link = container_of(link, struct bpf_iter_link, link);
	const struct bpf_iter_reg *reg = iter_link->tinfo->reg_info;
	user_ptr<char> ubuf(static_cast<unsigned long>(info->iter.target_name));
	u32 ulen = info->iter.target_name_len;
	if (!ulen != !ubuf.addr())
		return -EINVAL;
	u32 target_len = u32(strlen(reg->target));
	info->iter.target_name_len = target_len + 1;
	if (ubuf.addr()) {
		if (ulen >= target_len + 1) {
			if (copy_to_user(ubuf, reg->target, target_len + 1))
				return -EFAULT;
		} else {
			// As much of the name as fits, ended.
			if (copy_to_user(ubuf, reg->target, ulen - 1) || put_user('\0', ubuf + (ulen - 1)))
				return -EFAULT;
			return -ENOSPC;
		}
	}
	return reg->fill_link_info ? reg->fill_link_info(&iter_link->aux, info) : 0;
}

} // namespace

extern "C" {

constinit const struct bpf_link_ops bpf_iter_link_lops = {
	.release = bpf_iter_link_release,
	.dealloc = bpf_iter_link_dealloc,
	.update_prog = bpf_iter_link_replace,
	.show_fdinfo = bpf_iter_link_show_fdinfo,
	.fill_link_info = bpf_iter_link_fill_link_info,
};

constinit const struct file_operations bpf_iter_fops = {
	.llseek = iter_llseek,
	.read = bpf_seq_read,
	.open = iter_open,
	.release = iter_release,
};

int bpf_iter_reg_target(const struct bpf_iter_reg *reg_info)
{
	auto *tinfo =
		static_cast<struct bpf_iter_target_info *>(kzalloc(sizeof(struct bpf_iter_target_info), GFP_KERNEL));
	if (!tinfo)
		return -ENOMEM;
	tinfo->reg_info = reg_info;
	INIT_LIST_HEAD(&tinfo->list);
	ovrin::mutex_guard lock(targets_mutex);
	list_add(&tinfo->list, &targets);
	return 0;
}

void bpf_iter_unreg_target(const struct bpf_iter_reg *reg_info)
{
	struct bpf_iter_target_info *tinfo;
	ovrin::mutex_guard lock(targets_mutex);
	list_for_each_entry(tinfo, &targets, list) {
		if (tinfo->reg_info == reg_info) {
			list_del(&tinfo->list);
			kfree(tinfo);
			return;
		}
	}
	WARN_ONCE(1, "iterator target to unregister not found\n");
}

bool bpf_iter_prog_supported(struct bpf_prog *prog)
{
	const char *attach_fname = prog->aux->attach_func_name;
	u32 prog_btf_id = prog->aux->attach_btf_id;
	static const char prefix[] = "bpf_iter_";
	if (!attach_fname || strncmp(attach_fname, prefix, sizeof(prefix) - 1))
		return false;
	struct bpf_iter_target_info *tinfo;
	ovrin::mutex_guard lock(targets_mutex);
	list_for_each_entry(tinfo, &targets, list) {
		if (tinfo->btf_id && tinfo->btf_id == prog_btf_id)
			goto found;
		if (!strcmp(attach_fname + sizeof(prefix) - 1, tinfo->reg_info->target)) {
			tinfo->btf_id = prog_btf_id;
			goto found;
		}
	}
	return false;
found:
	prog->aux->ctx_arg_info_size = tinfo->reg_info->ctx_arg_info_size;
	prog->aux->ctx_arg_info = tinfo->reg_info->ctx_arg_info;
	return true;
}

bool bpf_link_is_iter(const struct bpf_link *link)
{
	return link->ops == &bpf_iter_link_lops;
}

int bpf_iter_link_attach(const union bpf_attr *attr, struct bpf_prog *prog)
{
	if (attr->link_create.target_fd || attr->link_create.flags)
		return -EINVAL;
	user_ptr<const void> ulinfo(static_cast<unsigned long>(attr->link_create.iter_info));
	u32 linfo_len = attr->link_create.iter_info_len;
	if (!ulinfo.addr() != !linfo_len)
		return -EINVAL;
	union bpf_iter_link_info linfo = {};
	if (ulinfo.addr()) {
		int err = bpf_check_uarg_tail_zero(ulinfo, sizeof(linfo), linfo_len);
		if (err)
			return err;
		if (copy_from_user(&linfo, ulinfo.cast<const union bpf_iter_link_info>(),
				   ovrin::min(size_t(linfo_len), sizeof(linfo))))
			return -EFAULT;
	}
	struct bpf_iter_target_info *tinfo = nullptr, *t;
	{
		ovrin::mutex_guard lock(targets_mutex);
		list_for_each_entry(t, &targets, list)
			if (t->btf_id == prog->aux->attach_btf_id) {
				tinfo = t;
				break;
			}
	}
	if (!tinfo)
		return -ENOENT;
	auto *link =
		static_cast<struct bpf_iter_link *>(kzalloc(sizeof(struct bpf_iter_link), GFP_USER | __GFP_NOWARN));
	if (!link)
		return -ENOMEM;
	bpf_link_init(&link->link, BPF_LINK_TYPE_ITER, &bpf_iter_link_lops, prog);
	link->tinfo = tinfo;
	struct bpf_link_primer primer;
	int err = bpf_link_prime(&link->link, &primer);
	if (err) {
		kfree(link);
		return err;
	}
	if (tinfo->reg_info->attach_target) {
		err = tinfo->reg_info->attach_target(prog, &linfo, &link->aux);
		if (err) {
			bpf_link_cleanup(&primer);
			return err;
		}
	}
	return bpf_link_settle(&primer);
}

int bpf_iter_new_fd(struct bpf_link *link)
{
	if (link->ops != &bpf_iter_link_lops)
		return -EINVAL;
	unsigned int flags = O_RDONLY | O_CLOEXEC;
	int fd = get_unused_fd_flags(flags);
	if (fd < 0)
		return fd;
	struct file *file = anon_inode_getfile("bpf_iter", &bpf_iter_fops, nullptr, int(flags));
	if (IS_ERR(file)) {
		put_unused_fd(unsigned(fd));
		return int(PTR_ERR(file));
	}
	int err = prepare_seq_file(file, iter_link_of(link));
	if (err) {
		fput(file);
		put_unused_fd(unsigned(fd));
		return err;
	}
	fd_install(unsigned(fd), file);
	return fd;
}

struct bpf_prog *bpf_iter_get_info(struct bpf_iter_meta *meta, bool in_stop)
{
	struct seq_file *seq = meta->seq;
	if (seq->file->f_op != &bpf_iter_fops)
		return nullptr;
	struct bpf_iter_priv_data *priv = priv_of(seq);
	if (in_stop && priv->done_stop)
		return nullptr;
	meta->session_id = priv->session_id;
	meta->seq_num = priv->seq_num;
	return priv->prog;
}

int bpf_iter_run_prog(struct bpf_prog *prog, void *ctx)
{
	rcu_read_lock();
	unsigned int ret = bpf_prog_run(prog, ctx);
	rcu_read_unlock();
	return ret ? -EAGAIN : 0;
}

ssize_t bpf_seq_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *ppos)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	ovrin::mutex_guard lock(seq->lock);
	if (!seq->buf) {
		seq->size = seq_buf_size;
		seq->buf = static_cast<char *>(kvmalloc(seq->size, GFP_KERNEL));
		if (!seq->buf)
			return -ENOMEM;
	}
	if (seq->count) {
		ssize_t n = copy_out(seq, buf, size);
		if (n > 0)
			*ppos += n;
		return n;
	}
	seq->from = 0;
	const struct seq_operations *op = seq->op;
	int err = 0;
	size_t offs;
	u32 num_objs = 0;
	void *p = op->start(seq, &seq->index);
	if (!p)
		goto stop;
	if (IS_ERR(p)) {
		err = int(PTR_ERR(p));
		op->stop(seq, p);
		seq->count = 0;
		return err;
	}
	err = op->show(seq, p);
	if (err > 0) {
		// Skipped: no object shown.
		bpf_iter_dec_seq_num(seq);
		seq->count = 0;
	} else if (err < 0 || seq_has_overflowed(seq)) {
		if (!err)
			err = -E2BIG;
		op->stop(seq, p);
		seq->count = 0;
		return err;
	}
	for (;;) {
		loff_t pos = seq->index;
		num_objs++;
		offs = seq->count;
		p = op->next(seq, p, &seq->index);
		if (pos == seq->index) {
			if (printk_ratelimit())
				pr_info("buggy seq_file .next function %ps did not updated position index\n",
					reinterpret_cast<void *>(op->next));
			seq->index++;
		}
		if (IS_ERR_OR_NULL(p))
			break;
		bpf_iter_inc_seq_num(seq);
		if (seq->count >= size)
			break;
		if (num_objs >= max_iter_objects) {
			if (offs == 0) {
				op->stop(seq, p);
				return -EAGAIN;
			}
			break;
		}
		err = op->show(seq, p);
		if (err > 0) {
			bpf_iter_dec_seq_num(seq);
			seq->count = offs;
		} else if (err < 0 || seq_has_overflowed(seq)) {
			seq->count = offs;
			if (offs == 0) {
				if (!err)
					err = -E2BIG;
				op->stop(seq, p);
				return err;
			}
			break;
		}
	}
stop:
	offs = seq->count;
	op->stop(seq, p);
	if (!p) {
		if (!seq_has_overflowed(seq)) {
			priv_of(seq)->done_stop = true;
		} else {
			seq->count = offs;
			if (offs == 0)
				return -E2BIG;
		}
	}
	ssize_t n = copy_out(seq, buf, size);
	if (n > 0)
		*ppos += n;
	return n;
}

} // extern "C"
