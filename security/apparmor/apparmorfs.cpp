// AppArmor's files in securityfs ("apparmor"): the features tree policy
// compilers read, the policy load, replace and remove files, the
// namespace revision (which blocks and polls until policy changes), the
// profile listing, the caller's own confinement, the null device and the
// link into the private policy file system.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/libfs.h>
#include <ovrin/mm.h>
#include <ovrin/mount.h>
#include <ovrin/mutex.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>

#include "apparmorfs.h"
#include "context.h"
#include "policy.h"
#include "policy_ns.h"
#include "policy_unpack.h"
#include "query.h"

namespace {

#define SFS_BOOL(n, b)                        \
	{                                     \
		n, AA_SFS_TYPE_BOOLEAN, 0444, \
		{                             \
			.boolean = b          \
		}                             \
	}
#define SFS_STR(n, s)                        \
	{                                    \
		n, AA_SFS_TYPE_STRING, 0444, \
		{                            \
			.string = s          \
		}                            \
	}
#define SFS_U64(n, u)                     \
	{                                 \
		n, AA_SFS_TYPE_U64, 0444, \
		{                         \
			.u64 = u          \
		}                         \
	}
#define SFS_DIR(n, d)                     \
	{                                 \
		n, AA_SFS_TYPE_DIR, 0755, \
		{                         \
			.files = d        \
		}                         \
	}
#define SFS_END                                  \
	{                                        \
		nullptr, AA_SFS_TYPE_BOOLEAN, 0, \
		{                                \
			.boolean = false         \
		}                                \
	}

constexpr struct aa_sfs_entry sfs_versions[] = {
	SFS_BOOL("v5", true), SFS_BOOL("v6", true), SFS_BOOL("v7", true), SFS_BOOL("v8", true), SFS_END,
};

constexpr struct aa_sfs_entry sfs_policy[] = {
	SFS_DIR("versions", sfs_versions),
	SFS_BOOL("set_load", true),
	SFS_U64("outofband", 1),
	SFS_END,
};

constexpr struct aa_sfs_entry sfs_attach_conditions[] = {SFS_BOOL("xattr", true), SFS_END};

constexpr struct aa_sfs_entry sfs_domain[] = {
	SFS_BOOL("change_hat", true),
	SFS_BOOL("change_hatv", true),
	SFS_BOOL("change_onexec", true),
	SFS_BOOL("change_profile", true),
	SFS_BOOL("stack", true),
	SFS_BOOL("fix_binfmt_elf_mmap", true),
	SFS_BOOL("post_nnp_subset", true),
	SFS_BOOL("computed_longest_left", true),
	SFS_DIR("attach_conditions", sfs_attach_conditions),
	SFS_STR("version", "1.2"),
	SFS_END,
};

constexpr struct aa_sfs_entry sfs_file[] = {
	SFS_STR("mask", "create read write exec append mmap_exec link lock"),
	SFS_END,
};

constexpr struct aa_sfs_entry sfs_network_v8[] = {
	SFS_STR("af_mask", "unspec unix inet ax25 ipx appletalk netrom bridge atmpvc x25 inet6 rose netbeui security "
			   "key netlink packet ash econet atmsvc rds sna irda pppox wanpipe llc ib mpls can tipc "
			   "bluetooth iucv rxrpc isdn phonet ieee802154 caif alg nfc vsock kcm qipcrtr smc xdp"),
	SFS_END,
};

constexpr struct aa_sfs_entry sfs_mount[] = {SFS_STR("mask", "mount umount pivot_root"), SFS_END};

constexpr struct aa_sfs_entry sfs_ns[] = {SFS_BOOL("profile", true), SFS_BOOL("pivot_root", false), SFS_END};

constexpr struct aa_sfs_entry sfs_rlimit[] = {
	SFS_STR("mask", "cpu fsize data stack core rss nproc nofile memlock as locks sigpending msgqueue nice rtprio "
			"rttime"),
	SFS_END,
};

constexpr struct aa_sfs_entry sfs_caps[] = {
	SFS_STR("mask", "chown dac_override dac_read_search fowner fsetid kill setgid setuid setpcap ovrin_immutable "
			"net_bind_service net_broadcast net_admin net_raw ipc_lock ipc_owner sys_module sys_rawio "
			"sys_chroot sys_ptrace sys_pacct sys_admin sys_boot sys_nice sys_resource sys_time "
			"sys_tty_config mknod lease audit_write audit_control setfcap mac_override mac_admin syslog "
			"wake_alarm block_suspend audit_read perfmon bpf checkpoint_restore"),
	SFS_END,
};

constexpr struct aa_sfs_entry sfs_ptrace[] = {SFS_STR("mask", "read trace"), SFS_END};

constexpr struct aa_sfs_entry sfs_signal[] = {
	SFS_STR("mask", "hup int quit ill trap abrt bus fpe kill usr1 segv usr2 pipe alrm term stkflt chld cont stop "
			"stp ttin ttou urg xcpu xfsz vtalrm prof winch io pwr sys emt lost"),
	SFS_END,
};

constexpr struct aa_sfs_entry sfs_query_label[] = {
	SFS_STR("perms", "allow deny audit quiet"),
	SFS_BOOL("data", true),
	SFS_BOOL("multi_transaction", true),
	SFS_END,
};

constexpr struct aa_sfs_entry sfs_query[] = {SFS_DIR("label", sfs_query_label), SFS_END};

constexpr struct aa_sfs_entry sfs_features[] = {
	SFS_DIR("policy", sfs_policy),
	SFS_DIR("domain", sfs_domain),
	SFS_DIR("file", sfs_file),
	SFS_DIR("network_v8", sfs_network_v8),
	SFS_DIR("mount", sfs_mount),
	SFS_DIR("namespaces", sfs_ns),
	SFS_U64("capability", 0xffffff),
	SFS_DIR("rlimit", sfs_rlimit),
	SFS_DIR("caps", sfs_caps),
	SFS_DIR("ptrace", sfs_ptrace),
	SFS_DIR("signal", sfs_signal),
	SFS_DIR("query", sfs_query),
	SFS_END,
};

#undef SFS_BOOL
#undef SFS_STR
#undef SFS_U64
#undef SFS_DIR
#undef SFS_END

// Everything made in securityfs, removed in reverse at teardown.
constexpr int MAX_DENTS = 96;
constinit struct dentry *made[MAX_DENTS];
constinit int made_count;

__cold int remember(struct dentry *d)
{
	if (IS_ERR(d))
		return int(PTR_ERR(d));
	if (made_count == MAX_DENTS) {
		securityfs_remove(d);
		return -ENOSPC;
	}
	made[made_count++] = d;
	return 0;
}

__cold ssize_t sfs_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *pos)
{
	auto *e = static_cast<const struct aa_sfs_entry *>(file_inode(file)->i_private);
	char text[32];
	const char *out = text;
	size_t len;
	switch (e->v_type) {
	case AA_SFS_TYPE_BOOLEAN:
		len = size_t(scnprintf(text, sizeof(text), "%s\n", e->v.boolean ? "yes" : "no"));
		break;
	case AA_SFS_TYPE_U64:
		len = size_t(scnprintf(text, sizeof(text), "%#08lx\n", static_cast<unsigned long>(e->v.u64)));
		break;
	case AA_SFS_TYPE_STRING: {
		// The text and its newline, read as one.
		size_t n = strlen(e->v.string);
		char *s = static_cast<char *>(kmalloc(n + 2, GFP_KERNEL));
		if (!s)
			return -ENOMEM;
		memcpy(s, e->v.string, n);
		s[n] = '\n';
		ssize_t r = simple_read_from_buffer(buf.cast<void>(), size, pos, s, n + 1);
		kfree(s);
		return r;
	}
	default:
		return -EINVAL;
	}
	return simple_read_from_buffer(buf.cast<void>(), size, pos, out, len);
}

constexpr struct file_operations sfs_file_ops = {
	.llseek = generic_file_llseek,
	.read = sfs_read,
};

__cold int entry_create_dir(const struct aa_sfs_entry *table, struct dentry *parent)
{
	for (const struct aa_sfs_entry *e = table; e->name; e++) {
		if (e->v_type == AA_SFS_TYPE_DIR) {
			struct dentry *d = securityfs_create_dir(e->name, parent);
			int error = remember(d);
			if (error)
				return error;
			error = entry_create_dir(e->v.files, d);
			if (error)
				return error;
			continue;
		}
		int error = remember(securityfs_create_file(e->name, e->mode, parent,
							    const_cast<struct aa_sfs_entry *>(e), &sfs_file_ops));
		if (error)
			return error;
	}
	return 0;
}

// A policy file's namespace: the private file system's files name theirs,
// securityfs's mean the caller's current one.
struct aa_ns *file_ns(struct inode *inode)
{
	if (inode && inode->i_private)
		return aa_get_ns(static_cast<struct aa_ns *>(inode->i_private));
	return aa_get_current_ns();
}

// Policy writes: the right first, then the position, then the stream.
ssize_t policy_update(u32 mask, user_ptr<const char> buf, size_t size, loff_t *pos, struct aa_ns *ns)
{
	struct aa_label *label = begin_current_label_crit_section();
	ssize_t error = aa_may_manage_policy(label, ns, mask);
	if (!error && *pos != 0)
		error = -ESPIPE;
	if (!error) {
		struct aa_loaddata *data = aa_loaddata_alloc(size);
		if (IS_ERR(data)) {
			error = PTR_ERR(data);
		} else if (copy_from_user(data->data, buf.cast<const void>(), size)) {
			error = -EFAULT;
			aa_put_loaddata(data);
		} else {
			data->size = size;
			error = aa_replace_profiles(ns, label, mask, data);
			aa_put_loaddata(data);
		}
	}
	end_current_label_crit_section(label);
	return error;
}

__cold ssize_t profile_load(struct file *file, user_ptr<const char> buf, size_t size, loff_t *pos)
{
	struct aa_ns *ns = file_ns(file_inode(file));
	ssize_t r = policy_update(AA_MAY_LOAD_POLICY, buf, size, pos, ns);
	aa_put_ns(ns);
	return r;
}

__cold ssize_t profile_replace(struct file *file, user_ptr<const char> buf, size_t size, loff_t *pos)
{
	struct aa_ns *ns = file_ns(file_inode(file));
	ssize_t r = policy_update(AA_MAY_LOAD_POLICY | AA_MAY_REPLACE_POLICY, buf, size, pos, ns);
	aa_put_ns(ns);
	return r;
}

__cold ssize_t profile_remove(struct file *file, user_ptr<const char> buf, size_t size, loff_t *pos)
{
	struct aa_ns *ns = file_ns(file_inode(file));
	struct aa_label *label = begin_current_label_crit_section();
	ssize_t error = aa_may_manage_policy(label, ns, AA_MAY_REMOVE_POLICY);
	if (!error && *pos != 0)
		error = -ESPIPE;
	char *name = nullptr;
	if (!error) {
		name = static_cast<char *>(kvzalloc(size + 1, GFP_KERNEL));
		if (!name)
			error = -ENOMEM;
		else if (copy_from_user(name, buf.cast<const void>(), size))
			error = -EFAULT;
	}
	if (!error) {
		name[size] = 0;
		error = aa_remove_profiles(ns, label, name, size);
	}
	kvfree(name);
	end_current_label_crit_section(label);
	aa_put_ns(ns);
	return error;
}

// An open revision file: the namespace and the revision last read in full.
struct aa_revision {
	struct aa_ns *ns;
	long last_read;
};

__cold int ns_revision_open(struct inode *inode, struct file *file)
{
	auto *rev = static_cast<struct aa_revision *>(kzalloc(sizeof(struct aa_revision), GFP_KERNEL));
	if (!rev)
		return -ENOMEM;
	rev->ns = file_ns(inode);
	file->private_data = rev;
	return 0;
}

__cold int ns_revision_release(struct inode *, struct file *file)
{
	auto *rev = static_cast<struct aa_revision *>(file->private_data);
	if (rev) {
		aa_put_ns(rev->ns);
		kfree(rev);
	}
	return 0;
}

ssize_t ns_revision_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *ppos)
{
	auto *rev = static_cast<struct aa_revision *>(file->private_data);
	struct aa_ns *ns = rev->ns;
	char text[24];
	long last;
	{
		mutex_lock(&ns->lock);
		last = ns->revision;
		if (last == rev->last_read) {
			mutex_unlock(&ns->lock);
			if (file->f_flags & O_NONBLOCK)
				return -EAGAIN;
			if (wait_event_interruptible(ns->wait, READ_ONCE(ns->revision) != rev->last_read))
				return -ERESTARTSYS;
			mutex_lock(&ns->lock);
			last = ns->revision;
		}
		mutex_unlock(&ns->lock);
	}
	size_t avail = size_t(scnprintf(text, sizeof(text), "%ld\n", last));
	if (*ppos + loff_t(size) > loff_t(avail)) {
		rev->last_read = last;
		*ppos = 0;
	}
	return simple_read_from_buffer(buf.cast<void>(), size, ppos, text, avail);
}

__poll_t ns_revision_poll(struct file *file, poll_table *pt)
{
	auto *rev = static_cast<struct aa_revision *>(file->private_data);
	__poll_t mask = 0;
	if (rev) {
		mutex_lock(&rev->ns->lock);
		poll_wait(file, &rev->ns->wait, pt);
		if (rev->last_read < rev->ns->revision)
			mask |= EPOLLIN | EPOLLRDNORM;
		mutex_unlock(&rev->ns->lock);
	}
	return mask;
}

// The listing: every profile below the caller's namespace, each before
// its children, then the sub-namespaces in turn.
__cold void show_profiles(struct seq_file *m, struct aa_ns *root, struct list_head *head, char *buf)
{
	struct aa_profile *p;
	list_for_each_entry(p, head, base.list) {
		if (aa_label_snxprint(buf, aa_g_path_max, root, &p->label, FLAG_SHOW_MODE | FLAG_VIEW_SUBNS) > 0)
			seq_printf(m, "%s\n", buf);
		show_profiles(m, root, &p->base.profiles, buf);
	}
}

__cold void show_ns(struct seq_file *m, struct aa_ns *root, struct aa_ns *ns, char *buf)
{
	ovrin::mutex_guard lock(ns->lock);
	show_profiles(m, root, &ns->base.profiles, buf);
	struct aa_ns *sub;
	list_for_each_entry(sub, &ns->sub_ns, base.list)
		show_ns(m, root, sub, buf);
}

__cold int seq_show_profiles(struct seq_file *m, void *)
{
	char *buf = aa_get_buffer(false);
	if (!buf)
		return -ENOMEM;
	struct aa_ns *root = aa_get_current_ns();
	show_ns(m, root, root, buf);
	aa_put_ns(root);
	aa_put_buffer(buf);
	return 0;
}

__cold int profiles_open(struct inode *, struct file *file)
{
	if (!policy_view_capable(nullptr))
		return -EACCES;
	return single_open(file, seq_show_profiles, nullptr);
}

constexpr struct file_operations profiles_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = profiles_open,
	.release = single_release,
};

// The caller's own confinement.
enum self_kind { SELF_STACKED, SELF_NS_STACKED, SELF_NS_LEVEL, SELF_NS_NAME };

template <self_kind K>
__cold int seq_show_self(struct seq_file *m, void *)
{
	struct aa_label *label = begin_current_label_crit_section();
	struct aa_ns *ns = labels_ns(label);
	switch (K) {
	case SELF_STACKED:
		seq_printf(m, "%s\n", label->size > 1 ? "yes" : "no");
		break;
	case SELF_NS_STACKED: {
		bool other = false;
		for (int i = 0; label->size > 1 && i < label->size; i++)
			other |= label->vec[i]->ns != ns;
		seq_printf(m, "%s\n", other ? "yes" : "no");
		break;
	}
	case SELF_NS_LEVEL:
		seq_printf(m, "%d\n", ns->level);
		break;
	case SELF_NS_NAME:
		seq_printf(m, "%s\n", ns->base.name);
		break;
	}
	end_current_label_crit_section(label);
	return 0;
}

template <self_kind K>
__cold int self_open(struct inode *, struct file *file)
{
	return single_open(file, seq_show_self<K>, nullptr);
}

template <self_kind K>
constexpr struct file_operations self_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = self_open<K>,
	.release = single_release,
};

constinit struct dentry *aa_sfs_root;
constinit struct vfsmount *null_mnt;
constinit int null_count;

// The null device, 1:3, whose open file replaces revoked descriptors.
__cold int make_null_file(struct dentry *parent)
{
	struct dentry *d = securityfs_create_file(".null", S_IFCHR | 0666, parent, nullptr, nullptr);
	int error = remember(d);
	if (error)
		return error;
	init_special_inode(d_inode(d), S_IFCHR | 0666, MKDEV(1, 3));
	error = simple_pin_fs(d->d_sb->s_type, &null_mnt, &null_count);
	if (error)
		return error;
	aa_null.dentry = dget(d);
	aa_null.mnt = mntget(null_mnt);
	return 0;
}

} // namespace

extern "C" {
const struct file_operations aa_fs_load_ops = {.llseek = default_llseek, .write = profile_load};
const struct file_operations aa_fs_replace_ops = {.llseek = default_llseek, .write = profile_replace};
const struct file_operations aa_fs_remove_ops = {.llseek = default_llseek, .write = profile_remove};
const struct file_operations aa_fs_revision_ops = {
	.llseek = generic_file_llseek,
	.read = ns_revision_read,
	.poll = ns_revision_poll,
	.open = ns_revision_open,
	.release = ns_revision_release,
};
constinit struct path aa_null;
}

extern "C" __cold void aa_destroy_aafs(void)
{
	while (made_count > 0)
		securityfs_remove(made[--made_count]);
	securityfs_remove(aa_sfs_root);
	aa_sfs_root = nullptr;
}

extern "C" __cold int aa_create_aafs(void)
{
	if (!apparmor_initialized)
		return 0;
	if (aa_sfs_root) {
		pr_err("AppArmor: %s: AppArmor securityfs already exists\n", __func__);
		return -EEXIST;
	}
	struct dentry *root = securityfs_create_dir("apparmor", nullptr);
	int error = IS_ERR(root) ? int(PTR_ERR(root)) : 0;
	if (!error) {
		aa_sfs_root = root;
		struct dentry *features = securityfs_create_dir("features", root);
		error = remember(features);
		if (!error)
			error = entry_create_dir(sfs_features, features);
	}
	struct {
		const char *name;
		umode_t mode;
		const struct file_operations *ops;
	} files[] = {
		{".load", 0666, &aa_fs_load_ops},
		{".replace", 0666, &aa_fs_replace_ops},
		{".remove", 0666, &aa_fs_remove_ops},
		{"revision", 0444, &aa_fs_revision_ops},
		{"profiles", 0444, &profiles_ops},
		{".stacked", 0444, &self_ops<SELF_STACKED>},
		{".ns_stacked", 0444, &self_ops<SELF_NS_STACKED>},
		{".ns_level", 0444, &self_ops<SELF_NS_LEVEL>},
		{".ns_name", 0444, &self_ops<SELF_NS_NAME>},
		{".access", 0666, &aa_sfs_access},
	};
	for (auto &f : files) {
		if (error)
			break;
		error = remember(securityfs_create_file(f.name, S_IFREG | f.mode, root, nullptr, f.ops));
	}
	if (!error)
		error = aa_mount_aafs();
	if (!error)
		error = remember(securityfs_create_symlink("policy", root, nullptr, &aa_policy_link_iops));
	if (!error)
		error = make_null_file(root);
	if (error) {
		aa_destroy_aafs();
		if (__ratelimit(&aa_ratelimit))
			pr_err("AppArmor: Error creating AppArmor securityfs\n");
		return error;
	}
	aa_info_message("AppArmor Filesystem Enabled");
	return 0;
}

fs_initcall(aa_create_aafs);
