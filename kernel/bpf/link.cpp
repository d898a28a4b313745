// BPF links: a program bound to an attach point for as long as the link
// lives.  A link type fills in its structure and operations, primes the
// link (descriptor, ID and file reserved, nothing visible), attaches, and
// then settles it (ID published, descriptor installed) or cleans it up.
// The link file describes the link; the last reference detaches it.
#include <ovrin/anon_inodes.h>
#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/idr.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/bug.h>
#include <ovrin/limits.h>
#include <ovrin/mutex.h>
#include <ovrin/sprintf.h>
#include <ovrin/preempt.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/tracepoint.h>
#include <ovrin/uaccess.h>
#include <ovrin/workqueue.h>

namespace {

template <class T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

constexpr const char *bpf_link_type_strs[] = {
	"<invalid>", "raw_tracepoint", "tracing", nullptr, "iter", "netns", "xdp",
};

void bpf_link_free_id(u32 id)
{
	if (!id)
		return;
	spin_lock_bh(&link_idr_lock);
	idr_remove(&link_idr, id);
	spin_unlock_bh(&link_idr_lock);
}

void bpf_link_free(struct bpf_link *link)
{
	bpf_link_free_id(link->id);
	if (link->prog) {
		link->ops->release(link);
		bpf_prog_put(link->prog);
	}
	link->ops->dealloc(link);
}

void bpf_link_put_deferred(struct work_struct *work)
{
	bpf_link_free(container_of(work, struct bpf_link, work));
}

int bpf_link_release(struct inode *, struct file *filp)
{
	bpf_link_put(static_cast<struct bpf_link *>(filp->private_data));
	return 0;
}

ssize_t bpf_link_read(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return -EINVAL;
}

ssize_t bpf_link_write(struct file *, user_ptr<const char>, size_t, loff_t *)
{
	return -EINVAL;
}

// ---- Raw tracepoint and tracing links ----------------------------------------

struct bpf_raw_tp_link *raw_tp_of(const struct bpf_link *link)
{
	return container_of(const_cast<struct bpf_link *>(link), struct bpf_raw_tp_link, link);
}

// Nothing to detach from: no raw tracepoint takes programs here.
void bpf_raw_tp_link_release(struct bpf_link *)
{
}

void bpf_raw_tp_link_dealloc(struct bpf_link *link)
{
	kfree(raw_tp_of(link));
}

void bpf_raw_tp_link_show_fdinfo(const struct bpf_link *link, struct seq_file *seq)
{
	seq_printf(seq, "tp_name:\t%s\n", raw_tp_of(link)->btp->tp->name);
}

int bpf_raw_tp_link_fill_link_info(const struct bpf_link *link, struct bpf_link_info *info)
{
	auto ubuf = u64_to_user_ptr<char>(info->raw_tracepoint.tp_name);
	u32 ulen = info->raw_tracepoint.tp_name_len;
	const char *tp_name = raw_tp_of(link)->btp->tp->name;
	u32 tp_len = u32(strlen(tp_name));
	if (!ulen ^ !info->raw_tracepoint.tp_name)
		return -EINVAL;
	info->raw_tracepoint.tp_name_len = tp_len + 1;
	if (!info->raw_tracepoint.tp_name)
		return 0;
	if (ulen >= tp_len + 1)
		return copy_to_user(ubuf, tp_name, tp_len + 1) ? -EFAULT : 0;
	// Cut short: as much as fits, and its NUL.
	if (copy_to_user(ubuf, tp_name, ulen - 1) || put_user(char(0), ubuf + (ulen - 1)))
		return -EFAULT;
	return -ENOSPC;
}

struct bpf_tracing_link *tracing_of(const struct bpf_link *link)
{
	return container_of(const_cast<struct bpf_link *>(link), struct bpf_tracing_link, link);
}

// No trampoline to unlink from; the target program goes.
void bpf_tracing_link_release(struct bpf_link *link)
{
	struct bpf_tracing_link *tr_link = tracing_of(link);
	if (tr_link->tgt_prog)
		bpf_prog_put(tr_link->tgt_prog);
}

void bpf_tracing_link_dealloc(struct bpf_link *link)
{
	kfree(tracing_of(link));
}

void bpf_tracing_link_show_fdinfo(const struct bpf_link *link, struct seq_file *seq)
{
	seq_printf(seq, "attach_type:\t%d\n", int(tracing_of(link)->attach_type));
}

int bpf_tracing_link_fill_link_info(const struct bpf_link *link, struct bpf_link_info *info)
{
	info->tracing.attach_type = tracing_of(link)->attach_type;
	return 0;
}

} // namespace

extern "C" {

constinit struct idr link_idr = IDR_INIT(link_idr);
constinit spinlock_t link_idr_lock = __SPIN_LOCK_UNLOCKED(link_idr_lock);

constinit const struct file_operations bpf_link_fops = {
	.read = bpf_link_read,
	.write = bpf_link_write,
	.release = bpf_link_release,
	.show_fdinfo = bpf_link_show_fdinfo,
};

constinit const struct bpf_link_ops bpf_raw_tp_link_lops = {
	.release = bpf_raw_tp_link_release,
	.dealloc = bpf_raw_tp_link_dealloc,
	.show_fdinfo = bpf_raw_tp_link_show_fdinfo,
	.fill_link_info = bpf_raw_tp_link_fill_link_info,
};

constinit const struct bpf_link_ops bpf_tracing_link_lops = {
	.release = bpf_tracing_link_release,
	.dealloc = bpf_tracing_link_dealloc,
	.show_fdinfo = bpf_tracing_link_show_fdinfo,
	.fill_link_info = bpf_tracing_link_fill_link_info,
};

void bpf_link_init(struct bpf_link *link, enum bpf_link_type type, const struct bpf_link_ops *ops,
		   struct bpf_prog *prog)
{
	atomic64_set(&link->refcnt, 1);
	link->type = type;
	link->id = 0;
	link->ops = ops;
	link->prog = prog;
}

int bpf_link_prime(struct bpf_link *link, struct bpf_link_primer *primer)
{
	int fd = get_unused_fd_flags(O_CLOEXEC);
	if (fd < 0)
		return fd;
	spin_lock_bh(&link_idr_lock);
	int id = idr_alloc_cyclic(&link_idr, link, 1, INT_MAX, GFP_ATOMIC);
	spin_unlock_bh(&link_idr_lock);
	if (id < 0) {
		put_unused_fd(unsigned(fd));
		return id;
	}
	struct file *file = anon_inode_getfile("bpf_link", &bpf_link_fops, link, O_CLOEXEC);
	if (IS_ERR(file)) {
		bpf_link_free_id(u32(id));
		put_unused_fd(unsigned(fd));
		return int(PTR_ERR(file));
	}
	primer->link = link;
	primer->file = file;
	primer->fd = fd;
	primer->id = u32(id);
	return 0;
}

int bpf_link_settle(struct bpf_link_primer *primer)
{
	// From here the link is found by its ID.
	spin_lock_bh(&link_idr_lock);
	primer->link->id = primer->id;
	spin_unlock_bh(&link_idr_lock);
	fd_install(unsigned(primer->fd), primer->file);
	return primer->fd;
}

void bpf_link_cleanup(struct bpf_link_primer *primer)
{
	// The attach failed: no release runs, the program stays the caller's.
	primer->link->prog = nullptr;
	bpf_link_free_id(primer->id);
	fput(primer->file);
	put_unused_fd(unsigned(primer->fd));
}

void bpf_link_inc(struct bpf_link *link)
{
	atomic64_inc(&link->refcnt);
}

void bpf_link_put(struct bpf_link *link)
{
	if (!atomic64_dec_and_test(&link->refcnt))
		return;
	if (preempt_count() || irqs_disabled()) {
		INIT_WORK(&link->work, bpf_link_put_deferred);
		schedule_work(&link->work);
	} else {
		bpf_link_free(link);
	}
}

int bpf_link_new_fd(struct bpf_link *link)
{
	return anon_inode_getfd("bpf-link", &bpf_link_fops, link, O_CLOEXEC);
}

struct bpf_link *bpf_link_get_from_fd(u32 ufd)
{
	struct fd f = fdget(ufd);
	if (!f.file)
		return err_ptr<struct bpf_link>(-EBADF);
	if (f.file->f_op != &bpf_link_fops) {
		fdput(f);
		return err_ptr<struct bpf_link>(-EINVAL);
	}
	auto *link = static_cast<struct bpf_link *>(f.file->private_data);
	bpf_link_inc(link);
	fdput(f);
	return link;
}

struct bpf_link *bpf_link_by_id(u32 id)
{
	if (!id)
		return err_ptr<struct bpf_link>(-ENOENT);
	spin_lock_bh(&link_idr_lock);
	auto *link = static_cast<struct bpf_link *>(idr_find(&link_idr, id));
	struct bpf_link *ret;
	if (!link)
		ret = err_ptr<struct bpf_link>(-ENOENT);
	else if (!link->id)
		// Primed, not settled: the attach is still under way.
		ret = err_ptr<struct bpf_link>(-EAGAIN);
	else if (!atomic64_inc_not_zero(&link->refcnt))
		ret = err_ptr<struct bpf_link>(-ENOENT);
	else
		ret = link;
	spin_unlock_bh(&link_idr_lock);
	return ret;
}

void bpf_link_show_fdinfo(struct seq_file *m, struct file *filp)
{
	auto *link = static_cast<const struct bpf_link *>(filp->private_data);
	const struct bpf_prog *prog = link->prog;
	char prog_tag[2 * BPF_TAG_SIZE + 1];
	char *p = prog_tag;
	for (u8 b : prog->tag)
		p = hex_byte_pack(p, b);
	*p = 0;
	if (link->type < ARRAY_SIZE(bpf_link_type_strs) && bpf_link_type_strs[link->type]) {
		seq_printf(m, "link_type:\t%s\n", bpf_link_type_strs[link->type]);
	} else {
		WARN_ONCE(1, "missing BPF_LINK_TYPE(...) for link type %u\n", link->type);
		seq_printf(m, "link_type:\t<%u>\n", link->type);
	}
	seq_printf(m, "link_id:\t%u\nprog_tag:\t%s\nprog_id:\t%u\n", link->id, prog_tag, prog->aux->id);
	if (link->ops->show_fdinfo)
		link->ops->show_fdinfo(link, m);
}

int bpf_link_get_info_by_fd(struct file *, struct bpf_link *link, const union bpf_attr *attr,
			    user_ptr<union bpf_attr> uattr)
{
	auto uinfo = u64_to_user_ptr<struct bpf_link_info>(attr->info.info);
	struct bpf_link_info info = {};
	u32 info_len = attr->info.info_len;
	int err = bpf_check_uarg_tail_zero(uinfo.cast<const void>(), sizeof(info), info_len);
	if (err)
		return err;
	info_len = info_len < sizeof(info) ? info_len : u32(sizeof(info));
	if (copy_from_user(&info, uinfo, info_len))
		return -EFAULT;
	info.type = link->type;
	info.id = link->id;
	info.prog_id = link->prog->aux->id;
	if (link->ops->fill_link_info) {
		err = link->ops->fill_link_info(link, &info);
		// A name buffer too small still learns the length it needs.
		if (err && err != -ENOSPC)
			return err;
	}
	if (copy_to_user(uinfo, &info, info_len) || put_user(info_len, user_member(uattr, info.info_len)))
		return -EFAULT;
	return err;
}

int bpf_tracing_prog_attach(struct bpf_prog *prog, int tgt_prog_fd, u32 btf_id)
{
	switch (prog->type) {
	case BPF_PROG_TYPE_TRACING:
		if (prog->expected_attach_type != BPF_TRACE_FENTRY && prog->expected_attach_type != BPF_TRACE_FEXIT &&
		    prog->expected_attach_type != BPF_MODIFY_RETURN)
			return -EINVAL;
		break;
	case BPF_PROG_TYPE_EXT:
		if (prog->expected_attach_type != 0)
			return -EINVAL;
		break;
	case BPF_PROG_TYPE_QFX:
		if (prog->expected_attach_type != BPF_QFX_MAC)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	if (!!tgt_prog_fd != !!btf_id)
		return -EINVAL;
	struct bpf_prog *tgt_prog = nullptr;
	if (tgt_prog_fd) {
		// Only extensions name a program to replace a function of.
		if (prog->type != BPF_PROG_TYPE_EXT)
			return -EINVAL;
		tgt_prog = bpf_prog_get(u32(tgt_prog_fd));
		if (IS_ERR(tgt_prog))
			return int(PTR_ERR(tgt_prog));
	}
	auto *link = static_cast<struct bpf_tracing_link *>(kzalloc(sizeof(struct bpf_tracing_link), GFP_USER));
	if (!link) {
		if (tgt_prog)
			bpf_prog_put(tgt_prog);
		return -ENOMEM;
	}
	bpf_link_init(&link->link, BPF_LINK_TYPE_TRACING, &bpf_tracing_link_lops, prog);
	link->attach_type = prog->expected_attach_type;
	int err;
	{
		ovrin::mutex_guard lock(prog->aux->dst_mutex);
		// The load-time target was never made into a trampoline, and
		// there are no trampolines to attach a new target through.
		err = tgt_prog ? -ENOMEM : -ENOENT;
	}
	if (tgt_prog)
		bpf_prog_put(tgt_prog);
	kfree(link);
	return err;
}

} // extern "C"
