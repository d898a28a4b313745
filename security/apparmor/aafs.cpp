// AppArmor's private policy file system, "apparmorfs": one directory per
// policy namespace with its load files, revision, profiles, raw data and
// sub-namespaces, one directory per profile showing the newest version
// behind its proxy, and one per raw-data record.  Securityfs reaches it
// through the "policy" link.  The directories follow the objects: every
// change happens under the namespace's lock.
#define Z_SOLO
#include <zlib.h>

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/libfs.h>
#include <ovrin/lock_held.h>
#include <ovrin/mm.h>
#include <ovrin/mount.h>
#include <ovrin/mutex.h>
#include <ovrin/namei.h>
#include <ovrin/panic.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/stat.h>

#include "apparmorfs.h"
#include "context.h"
#include "lib.h"
#include "policy.h"
#include "policy_ns.h"
#include "policy_unpack.h"

namespace {

constexpr unsigned long AAFS_MAGIC = 0x5A3C69F0;

constinit struct vfsmount *aafs_mnt;
constinit int aafs_count;

struct inode *aafs_alloc_inode(struct super_block *)
{
	auto *inode = static_cast<struct inode *>(kmalloc(sizeof(struct inode), GFP_KERNEL));
	if (inode)
		inode_init_once(inode);
	return inode;
}

// A link's target text goes with its inode.
void aafs_free_inode(struct inode *inode)
{
	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
	kfree(inode);
}

__cold int aafs_show_path(struct seq_file *m, struct dentry *root)
{
	seq_printf(m, "%s:[%lu]", "apparmorfs", d_inode(root)->i_ino);
	return 0;
}

const struct super_operations aafs_super_ops = {
	.alloc_inode = aafs_alloc_inode,
	.free_inode = aafs_free_inode,
	.statfs = simple_statfs,
	.show_path = aafs_show_path,
};

__cold int aafs_fill_super(struct super_block *sb, struct fs_context *)
{
	static const struct tree_descr files[] = {{""}};
	int error = simple_fill_super(sb, AAFS_MAGIC, files);
	if (error)
		return error;
	sb->s_op = &aafs_super_ops;
	return 0;
}

__cold int aafs_get_tree(struct fs_context *fc)
{
	return get_tree_single(fc, aafs_fill_super);
}

const struct fs_context_operations aafs_context_ops = {
	.get_tree = aafs_get_tree,
};

__cold int aafs_init_fs_context(struct fs_context *fc)
{
	fc->ops = &aafs_context_ops;
	return 0;
}

// Zero but for the words start-up stores: kept out of the initialised data.
constinit struct file_system_type aafs_type;
BSS_INIT_FIELD(aafs_type_name, aafs_type.name, "apparmorfs");
BSS_INIT_FIELD(aafs_type_init_fs_context, aafs_type.init_fs_context, aafs_init_fs_context);
BSS_INIT_FIELD(aafs_type_kill_sb, aafs_type.kill_sb, kill_litter_super);

// A new entry in parent: a directory (0755 and the simple operations
// unless iops are given), a link with iops, or a file with fops.  The
// entry holds the file system pinned until it is removed.
__cold struct dentry *aafs_create(const char *name, umode_t mode, struct dentry *parent, void *data, void *link,
				  const struct file_operations *fops, const struct inode_operations *iops)
{
	if (!(mode & S_IFMT))
		mode = umode_t(mode | S_IFREG);
	int error = simple_pin_fs(&aafs_type, &aafs_mnt, &aafs_count);
	if (error)
		return static_cast<struct dentry *>(ERR_PTR(error));
	struct inode *dir = d_inode(parent);
	inode_lock(dir);
	struct dentry *dentry = lookup_one_len(name, parent, int(strlen(name)));
	if (IS_ERR(dentry)) {
		error = int(PTR_ERR(dentry));
	} else if (d_really_is_positive(dentry)) {
		error = -EEXIST;
		dput(dentry);
	} else if (struct inode *inode = new_inode(dir->i_sb); !inode) {
		error = -ENOMEM;
		dput(dentry);
	} else {
		inode->i_ino = get_next_ino();
		inode->i_mode = mode;
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
		inode->i_private = data;
		if (S_ISDIR(mode)) {
			inode->i_op = iops ? iops : &simple_dir_inode_operations;
			inode->i_fop = &simple_dir_operations;
			inc_nlink(inode);
			inc_nlink(dir);
		} else if (S_ISLNK(mode)) {
			inode->i_op = iops;
			inode->i_link = static_cast<char *>(link);
		} else {
			inode->i_fop = fops;
		}
		d_instantiate(dentry, inode);
		dget(dentry);
		inode_unlock(dir);
		return dentry;
	}
	inode_unlock(dir);
	simple_release_fs(&aafs_mnt, &aafs_count);
	return static_cast<struct dentry *>(ERR_PTR(error));
}

__cold struct dentry *aafs_dir(const char *name, struct dentry *parent, void *data = nullptr,
			       const struct inode_operations *iops = nullptr)
{
	return aafs_create(name, S_IFDIR | 0755, parent, data, nullptr, nullptr, iops);
}

// The entry goes, with both references aafs_create left, its parent's
// inode locked by the caller.
__cold void aafs_remove_locked(struct dentry *dentry)
{
	struct inode *dir = d_inode(dentry->d_parent);
	bool removed = false;
	if (d_really_is_positive(dentry) && !d_unhashed(dentry)) {
		dget(dentry);
		int err = d_is_dir(dentry) ? simple_rmdir(dir, dentry) : simple_unlink(dir, dentry);
		if (!err) {
			d_delete(dentry);
			dput(dentry);
			removed = true;
		}
		dput(dentry);
	}
	if (removed)
		simple_release_fs(&aafs_mnt, &aafs_count);
}

__cold void aafs_remove(struct dentry *dentry)
{
	if (IS_ERR_OR_NULL(dentry))
		return;
	struct inode *dir = d_inode(dentry->d_parent);
	inode_lock(dir);
	aafs_remove_locked(dentry);
	inode_unlock(dir);
}

// Removes the entries first to last - 1 of dents in reverse order.
__cold void remove_dents(struct dentry **dents, int first, int last)
{
	for (int i = last - 1; i >= first; i--) {
		aafs_remove(dents[i]);
		dents[i] = nullptr;
	}
}

// ---- Profile directories ----

// The newest profile behind a file's proxy, counted.
struct aa_profile *proxy_profile(struct inode *inode)
{
	auto *proxy = static_cast<struct aa_proxy *>(inode->i_private);
	struct aa_label *label = aa_get_newest_label(READ_ONCE(proxy->label));
	return label ? label->vec[0] : nullptr;
}

enum prof_field { SHOW_NAME, SHOW_MODE, SHOW_ATTACH, SHOW_HASH };

template <prof_field K>
__cold int prof_show(struct seq_file *seq, void *)
{
	struct aa_profile *profile = static_cast<struct aa_profile *>(seq->private_);
	switch (K) {
	case SHOW_NAME:
		seq_printf(seq, "%s\n", profile->base.name);
		break;
	case SHOW_MODE:
		seq_printf(seq, "%s\n", aa_profile_mode_names[profile->mode]);
		break;
	case SHOW_ATTACH:
		if (profile->attach)
			seq_printf(seq, "%s\n", profile->attach);
		else if (profile->xmatch)
			seq_puts(seq, "<unknown>\n");
		else
			seq_printf(seq, "%s\n", profile->base.name);
		break;
	case SHOW_HASH:
		for (unsigned int i = 0; profile->hash && i < aa_hash_size(); i++)
			seq_printf(seq, "%.2x", profile->hash[i]);
		seq_puts(seq, "\n");
		break;
	}
	return 0;
}

template <prof_field K>
__cold int prof_open(struct inode *inode, struct file *file)
{
	struct aa_profile *profile = proxy_profile(inode);
	int error = single_open(file, prof_show<K>, profile);
	if (error)
		aa_put_profile(profile);
	return error;
}

__cold int prof_release(struct inode *inode, struct file *file)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	aa_put_profile(static_cast<struct aa_profile *>(seq->private_));
	return single_release(inode, file);
}

template <prof_field K>
constexpr struct file_operations prof_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = prof_open<K>,
	.release = prof_release,
};

// A raw-data link's target, "../../" once per level of nesting.
__cold const char *rawdata_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done,
				    const char *what)
{
	if (!dentry)
		return static_cast<const char *>(ERR_PTR(-ECHILD));
	struct aa_profile *profile = proxy_profile(inode);
	char buf[64];
	int depth = 1;
	for (struct aa_profile *p = profile->parent; p; p = p->parent)
		depth++;
	size_t at = 0;
	for (int i = 0; i < depth && at + 7 <= sizeof buf; i++, at += 6)
		memcpy(buf + at, "../../", 6);
	int n = -1;
	if (profile->rawdata && profile->rawdata->name && at + 7 <= sizeof buf)
		n = snprintf(buf + at, sizeof buf - at, "raw_data/%s/%s", profile->rawdata->name, what);
	aa_put_profile(profile);
	if (n < 0 || size_t(n) >= sizeof buf - at)
		return static_cast<const char *>(ERR_PTR(-ENAMETOOLONG));
	// The text goes when the walk is done with it.
	char *text = kstrdup(buf, GFP_KERNEL);
	if (!text)
		return static_cast<const char *>(ERR_PTR(-ENOMEM));
	set_delayed_call(done, kfree_link, text);
	return text;
}

template <int W>
__cold const char *raw_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	static constexpr const char *what[] = {"sha1", "abi", "raw_data"};
	return rawdata_get_link(dentry, inode, done, what[W]);
}

template <int W>
constexpr struct inode_operations raw_link_iops = {.get_link = raw_link<W>};

// The base name as a directory name: no leading '/' or '.', '/' as '.',
// blanks as '_', nothing else but letters, digits, '.', '_' and '-'.
__cold void mangle_name(const char *name, char *target, size_t size)
{
	while (*name == '/' || *name == '.')
		name++;
	size_t n = 0;
	for (; *name && n + 1 < size; name++) {
		char c = *name;
		if (c == '/')
			target[n++] = '.';
		else if (c == ' ' || c == '\t' || c == '\n')
			target[n++] = '_';
		else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
			 c == '_' || c == '-')
			target[n++] = c;
	}
	target[n] = 0;
}

// ---- Namespace directories ----

__cold int ns_mkdir_op(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t)
{
	struct aa_label *label = begin_current_label_crit_section();
	int error = aa_may_manage_policy(label, nullptr, AA_MAY_LOAD_POLICY);
	end_current_label_crit_section(label);
	if (error)
		return error;
	struct aa_ns *parent = aa_get_ns(static_cast<struct aa_ns *>(dir->i_private));
	// The namespace lock comes before the directory's.
	inode_unlock(dir);
	mutex_lock(&parent->lock);
	inode_lock(dir);
	struct aa_ns *ns = __aa_find_or_create_ns(parent, reinterpret_cast<const char *>(dentry->d_name.name), dentry);
	if (IS_ERR(ns))
		error = int(PTR_ERR(ns));
	else
		aa_put_ns(ns);
	mutex_unlock(&parent->lock);
	aa_put_ns(parent);
	return error;
}

__cold int ns_rmdir_op(struct inode *dir, struct dentry *dentry)
{
	struct aa_label *label = begin_current_label_crit_section();
	int error = aa_may_manage_policy(label, nullptr, AA_MAY_LOAD_POLICY);
	end_current_label_crit_section(label);
	if (error)
		return error;
	struct aa_ns *parent = aa_get_ns(static_cast<struct aa_ns *>(dir->i_private));
	inode_unlock(dir);
	inode_unlock(d_inode(dentry));
	mutex_lock(&parent->lock);
	struct aa_ns *ns = aa_findn_ns(parent, reinterpret_cast<const char *>(dentry->d_name.name), dentry->d_name.len);
	if (!ns) {
		error = -ENOENT;
	} else {
		ns->revision++;
		__aa_remove_ns(ns);
		aa_put_ns(ns);
	}
	mutex_unlock(&parent->lock);
	inode_lock(dir);
	inode_lock(d_inode(dentry));
	aa_put_ns(parent);
	return error;
}

constexpr struct inode_operations ns_dir_iops = {
	.lookup = simple_lookup,
	.mkdir = ns_mkdir_op,
	.rmdir = ns_rmdir_op,
};

// ---- Raw data ----

enum raw_field { RAW_ABI, RAW_REVISION, RAW_HASH, RAW_COMPRESSED };

template <raw_field K>
__cold int raw_show(struct seq_file *seq, void *)
{
	auto *data = static_cast<struct aa_loaddata *>(seq->private_);
	switch (K) {
	case RAW_ABI:
		seq_printf(seq, "v%d\n", data->abi);
		break;
	case RAW_REVISION:
		seq_printf(seq, "%ld\n", data->revision);
		break;
	case RAW_HASH:
		for (unsigned int i = 0; data->hash && i < aa_hash_size(); i++)
			seq_printf(seq, "%.2x", data->hash[i]);
		seq_puts(seq, "\n");
		break;
	case RAW_COMPRESSED:
		seq_printf(seq, "%zu\n", data->compressed_size);
		break;
	}
	return 0;
}

template <raw_field K>
__cold int raw_open(struct inode *inode, struct file *file)
{
	struct aa_loaddata *data = __aa_get_loaddata(static_cast<struct aa_loaddata *>(inode->i_private));
	if (!data)
		return -ENOENT;
	int error = single_open(file, raw_show<K>, data);
	if (error)
		aa_put_loaddata(data);
	return error;
}

__cold int raw_release(struct inode *inode, struct file *file)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	aa_put_loaddata(static_cast<struct aa_loaddata *>(seq->private_));
	return single_release(inode, file);
}

template <raw_field K>
constexpr struct file_operations raw_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = raw_open<K>,
	.release = raw_release,
};

// An open raw_data file: the record and the stream restored.
struct rawdata_f_data {
	struct aa_loaddata *loaddata;
	char data[];
};

voidpf inflate_alloc(voidpf, uInt items, uInt size)
{
	return kvzalloc(size_t(items) * size, GFP_KERNEL);
}

void inflate_free(voidpf, voidpf p)
{
	kvfree(p);
}

__cold int restore_stream(const struct aa_loaddata *d, char *out)
{
	if (aa_g_rawdata_compression_level == 0) {
		if (d->compressed_size > d->size)
			return -EINVAL;
		memcpy(out, d->data, d->compressed_size);
		return 0;
	}
	z_stream strm = {};
	strm.zalloc = inflate_alloc;
	strm.zfree = inflate_free;
	if (inflateInit2(&strm, 15) != Z_OK)
		return -ENOMEM;
	strm.next_in = reinterpret_cast<Bytef *>(d->data);
	strm.avail_in = uInt(d->compressed_size);
	strm.next_out = reinterpret_cast<Bytef *>(out);
	strm.avail_out = uInt(d->size);
	int error = inflate(&strm, Z_FINISH) == Z_STREAM_END ? 0 : -EINVAL;
	inflateEnd(&strm);
	return error;
}

__cold int rawdata_open(struct inode *inode, struct file *file)
{
	if (!policy_view_capable(nullptr))
		return -EACCES;
	struct aa_loaddata *loaddata = __aa_get_loaddata(static_cast<struct aa_loaddata *>(inode->i_private));
	if (!loaddata)
		return -ENOENT;
	if (loaddata->size > (1u << 30)) {
		aa_put_loaddata(loaddata);
		return -EINVAL;
	}
	auto *priv = static_cast<struct rawdata_f_data *>(
		kvzalloc(sizeof(struct rawdata_f_data) + loaddata->size, GFP_KERNEL));
	if (!priv) {
		aa_put_loaddata(loaddata);
		return -ENOMEM;
	}
	priv->loaddata = loaddata;
	int error = restore_stream(loaddata, priv->data);
	if (error) {
		aa_put_loaddata(loaddata);
		kvfree(priv);
		return error;
	}
	file->private_data = priv;
	return 0;
}

__cold ssize_t rawdata_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *ppos)
{
	auto *priv = static_cast<struct rawdata_f_data *>(file->private_data);
	return simple_read_from_buffer(buf.cast<void>(), size, ppos, priv->data, priv->loaddata->size);
}

__cold int rawdata_release(struct inode *, struct file *file)
{
	auto *priv = static_cast<struct rawdata_f_data *>(file->private_data);
	if (priv) {
		aa_put_loaddata(priv->loaddata);
		kvfree(priv);
	}
	return 0;
}

constexpr struct file_operations rawdata_fops = {
	.llseek = generic_file_llseek,
	.read = rawdata_read,
	.open = rawdata_open,
	.release = rawdata_release,
};

// ---- The "policy" link ----

__cold const char *policy_get_link(struct dentry *dentry, struct inode *, struct delayed_call *)
{
	if (!dentry)
		return static_cast<const char *>(ERR_PTR(-ECHILD));
	struct aa_ns *ns = aa_get_current_ns();
	int error = -ENOENT;
	if (ns->dents[AAFS_NS_DIR]) {
		struct path path = {mntget(aafs_mnt), dget(ns->dents[AAFS_NS_DIR])};
		error = nd_jump_link(&path);
	}
	aa_put_ns(ns);
	return static_cast<const char *>(error ? ERR_PTR(error) : nullptr);
}

__cold int policy_readlink(struct dentry *dentry, user_ptr<char> buffer, int buflen)
{
	char name[32];
	int n = snprintf(name, sizeof name, "%s:[%lu]", "apparmorfs", d_inode(dentry)->i_ino);
	if (n < 0 || size_t(n) >= sizeof name)
		return -ENOENT;
	if (n > buflen)
		n = buflen;
	return copy_to_user(buffer, name, size_t(n)) ? -EFAULT : n;
}

} // namespace

extern "C" {
const struct inode_operations aa_policy_link_iops = {
	.get_link = policy_get_link,
	.readlink = policy_readlink,
};
}

extern "C" __cold int __aafs_profile_mkdir(struct aa_profile *profile, struct dentry *parent)
{
	lock_held(&profile->ns->lock);
	if (!parent) {
		struct aa_profile *p = profile->parent ? aa_get_newest_profile(profile->parent) : nullptr;
		if (p) {
			// A parent's "profiles" directory, made for its first child.
			if (!p->dents[AAFS_PROF_PROFS] && p->dents[AAFS_PROF_DIR]) {
				struct dentry *d = aafs_dir("profiles", p->dents[AAFS_PROF_DIR]);
				if (!IS_ERR(d))
					p->dents[AAFS_PROF_PROFS] = d;
			}
			parent = p->dents[AAFS_PROF_PROFS];
			aa_put_profile(p);
		} else {
			parent = profile->ns->dents[AAFS_NS_PROFS];
		}
	}
	if (!parent)
		return 0;
	if (!profile->dirname) {
		char mangled[128];
		mangle_name(profile->base.name, mangled, sizeof mangled - 24);
		profile->dirname = static_cast<char *>(kmalloc(strlen(mangled) + 24, GFP_KERNEL));
		if (!profile->dirname)
			return -ENOMEM;
		sprintf(profile->dirname, "%s.%ld", mangled, profile->ns->uniq_id++);
	}
	struct dentry *dir = aafs_dir(profile->dirname, parent);
	if (IS_ERR(dir))
		return int(PTR_ERR(dir));
	profile->dents[AAFS_PROF_DIR] = dir;
	struct aa_proxy *proxy = profile->label.proxy;
	struct {
		int slot;
		const char *name;
		const struct file_operations *fops;
		const struct inode_operations *iops;
		bool wanted;
	} const entries[] = {
		{AAFS_PROF_NAME, "name", &prof_ops<SHOW_NAME>, nullptr, true},
		{AAFS_PROF_MODE, "mode", &prof_ops<SHOW_MODE>, nullptr, true},
		{AAFS_PROF_ATTACH, "attach", &prof_ops<SHOW_ATTACH>, nullptr, true},
		{AAFS_PROF_HASH, "sha1", &prof_ops<SHOW_HASH>, nullptr, profile->hash != nullptr},
		{AAFS_PROF_RAW_HASH, "raw_sha1", nullptr, &raw_link_iops<0>, profile->rawdata != nullptr},
		{AAFS_PROF_RAW_ABI, "raw_abi", nullptr, &raw_link_iops<1>, profile->rawdata != nullptr},
		{AAFS_PROF_RAW_DATA, "raw_data", nullptr, &raw_link_iops<2>, profile->rawdata != nullptr},
	};
	for (const auto &e : entries) {
		if (!e.wanted)
			continue;
		umode_t mode = e.iops ? umode_t(S_IFLNK | 0444) : umode_t(S_IFREG | 0444);
		struct dentry *d = aafs_create(e.name, mode, dir, aa_get_proxy(proxy), nullptr, e.fops, e.iops);
		if (IS_ERR(d)) {
			aa_put_proxy(proxy);
			__aafs_profile_rmdir(profile);
			return int(PTR_ERR(d));
		}
		profile->dents[e.slot] = d;
	}
	struct aa_profile *child;
	list_for_each_entry(child, &profile->base.profiles, base.list) {
		if (!profile->dents[AAFS_PROF_PROFS]) {
			struct dentry *d = aafs_dir("profiles", dir);
			if (IS_ERR(d)) {
				__aafs_profile_rmdir(profile);
				return int(PTR_ERR(d));
			}
			profile->dents[AAFS_PROF_PROFS] = d;
		}
		int error = __aafs_profile_mkdir(child, profile->dents[AAFS_PROF_PROFS]);
		if (error) {
			__aafs_profile_rmdir(profile);
			return error;
		}
	}
	return 0;
}

extern "C" __cold void __aafs_profile_rmdir(struct aa_profile *profile)
{
	struct aa_profile *child;
	list_for_each_entry(child, &profile->base.profiles, base.list)
		__aafs_profile_rmdir(child);
	for (int i = AAFS_PROF_SIZEOF - 1; i >= 0; i--) {
		struct dentry *d = profile->dents[i];
		if (!d)
			continue;
		profile->dents[i] = nullptr;
		struct inode *inode = d_inode(d);
		void *proxy = (i != AAFS_PROF_DIR && i != AAFS_PROF_PROFS && inode) ? inode->i_private : nullptr;
		aafs_remove(d);
		aa_put_proxy(static_cast<struct aa_proxy *>(proxy));
	}
}

extern "C" __cold void __aafs_profile_migrate_dents(struct aa_profile *old, struct aa_profile *nw)
{
	for (int i = 0; i < AAFS_PROF_SIZEOF; i++) {
		nw->dents[i] = old->dents[i];
		old->dents[i] = nullptr;
		if (nw->dents[i] && d_inode(nw->dents[i]))
			d_inode(nw->dents[i])->i_mtime = current_time(d_inode(nw->dents[i]));
	}
	if (!nw->dirname) {
		nw->dirname = old->dirname;
		old->dirname = nullptr;
	}
}

extern "C" __cold void __aa_fs_remove_rawdata(struct aa_loaddata *rawdata)
{
	remove_dents(rawdata->dents, 0, AAFS_LOADDATA_NDENTS);
}

extern "C" __cold int __aa_fs_create_rawdata(struct aa_ns *ns, struct aa_loaddata *rawdata)
{
	lock_held(&ns->lock);
	if (!ns->dents[AAFS_NS_RAW_DATA])
		return 0;
	char name[24];
	sprintf(name, "%ld", ns->revision);
	kfree(rawdata->name);
	rawdata->name = kstrdup(name, GFP_KERNEL);
	if (!rawdata->name)
		return -ENOMEM;
	struct dentry *dir = aafs_dir(name, ns->dents[AAFS_NS_RAW_DATA]);
	if (IS_ERR(dir))
		return int(PTR_ERR(dir));
	rawdata->dents[AAFS_LOADDATA_DIR] = dir;
	struct {
		int slot;
		const char *name;
		const struct file_operations *fops;
		bool wanted;
	} const entries[] = {
		{AAFS_LOADDATA_ABI, "abi", &raw_ops<RAW_ABI>, true},
		{AAFS_LOADDATA_REVISION, "revision", &raw_ops<RAW_REVISION>, true},
		{AAFS_LOADDATA_HASH, "sha1", &raw_ops<RAW_HASH>, aa_g_hash_policy},
		{AAFS_LOADDATA_COMPRESSED_SIZE, "compressed_size", &raw_ops<RAW_COMPRESSED>, true},
		{AAFS_LOADDATA_DATA, "raw_data", &rawdata_fops, true},
	};
	for (const auto &e : entries) {
		if (!e.wanted)
			continue;
		struct dentry *d = aafs_create(e.name, S_IFREG | 0444, dir, rawdata, nullptr, e.fops, nullptr);
		if (IS_ERR(d)) {
			__aa_fs_remove_rawdata(rawdata);
			return int(PTR_ERR(d));
		}
		rawdata->dents[e.slot] = d;
		if (e.slot == AAFS_LOADDATA_DATA)
			d_inode(d)->i_size = loff_t(rawdata->size);
	}
	return 0;
}

extern "C" __cold void __aafs_ns_rmdir(struct aa_ns *ns)
{
	if (!ns || !ns->dents[AAFS_NS_DIR])
		return;
	struct aa_profile *p;
	list_for_each_entry(p, &ns->base.profiles, base.list)
		__aafs_profile_rmdir(p);
	struct aa_ns *sub;
	list_for_each_entry(sub, &ns->sub_ns, base.list) {
		ovrin::mutex_guard guard(sub->lock);
		__aafs_ns_rmdir(sub);
	}
	struct aa_loaddata *data;
	list_for_each_entry(data, &ns->rawdata_list, list)
		__aa_fs_remove_rawdata(data);
	for (int i = AAFS_NS_REVISION; i >= AAFS_NS_PROFS; i--) {
		if (ns->dents[i] && i >= AAFS_NS_LOAD)
			aa_put_ns(ns);
		aafs_remove(ns->dents[i]);
		ns->dents[i] = nullptr;
	}
	// The root namespace's directory is the file system's root.
	if (ns->parent)
		aafs_remove(ns->dents[AAFS_NS_DIR]);
	else
		dput(ns->dents[AAFS_NS_DIR]);
	ns->dents[AAFS_NS_DIR] = nullptr;
}

extern "C" __cold int __aafs_ns_mkdir(struct aa_ns *ns, struct dentry *parent, const char *name, struct dentry *dent)
{
	lock_held(&ns->lock);
	struct dentry *dir;
	if (!parent) {
		// The root namespace: the file system's root.
		dir = dget(aafs_mnt->mnt_root);
	} else if (dent) {
		// Made by mkdir in "namespaces": the entry already exists.
		int error = simple_pin_fs(&aafs_type, &aafs_mnt, &aafs_count);
		if (error)
			return error;
		struct inode *inode = new_inode(parent->d_sb);
		if (!inode) {
			simple_release_fs(&aafs_mnt, &aafs_count);
			return -ENOMEM;
		}
		inode->i_ino = get_next_ino();
		inode->i_mode = S_IFDIR | 0755;
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
		inode->i_op = &simple_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		inc_nlink(inode);
		inc_nlink(d_inode(parent));
		d_instantiate(dent, inode);
		// Two references, as aafs_create leaves: one pins the entry in
		// the tree, the other is the namespace's; aafs_remove drops both.
		dget(dent);
		dir = dget(dent);
	} else {
		dir = aafs_dir(name, parent);
		if (IS_ERR(dir))
			return int(PTR_ERR(dir));
	}
	ns->dents[AAFS_NS_DIR] = dir;
	int error = 0;
	struct {
		int slot;
		const char *name;
		umode_t mode;
		const struct file_operations *fops;
	} const entries[] = {
		{AAFS_NS_PROFS, "profiles", S_IFDIR | 0755, nullptr},
		{AAFS_NS_RAW_DATA, "raw_data", S_IFDIR | 0755, nullptr},
		{AAFS_NS_REVISION, "revision", S_IFREG | 0444, &aa_fs_revision_ops},
		{AAFS_NS_LOAD, ".load", S_IFREG | 0640, &aa_fs_load_ops},
		{AAFS_NS_REPLACE, ".replace", S_IFREG | 0640, &aa_fs_replace_ops},
		{AAFS_NS_REMOVE, ".remove", S_IFREG | 0640, &aa_fs_remove_ops},
		{AAFS_NS_NS, "namespaces", S_IFDIR | 0755, nullptr},
	};
	for (const auto &e : entries) {
		struct dentry *d;
		if (S_ISDIR(e.mode))
			d = aafs_dir(e.name, dir, e.slot == AAFS_NS_NS ? ns : nullptr,
				     e.slot == AAFS_NS_NS ? &ns_dir_iops : nullptr);
		else
			d = aafs_create(e.name, e.mode, dir, ns, nullptr, e.fops, nullptr);
		if (IS_ERR(d)) {
			error = int(PTR_ERR(d));
			break;
		}
		ns->dents[e.slot] = d;
		if (e.slot >= AAFS_NS_LOAD && e.slot <= AAFS_NS_REVISION)
			aa_get_ns(ns);
	}
	struct aa_profile *p;
	if (!error) {
		list_for_each_entry(p, &ns->base.profiles, base.list) {
			error = __aafs_profile_mkdir(p, ns->dents[AAFS_NS_PROFS]);
			if (error)
				break;
		}
	}
	if (!error) {
		struct aa_ns *sub;
		list_for_each_entry(sub, &ns->sub_ns, base.list) {
			ovrin::mutex_guard guard(sub->lock);
			error = __aafs_ns_mkdir(sub, ns->dents[AAFS_NS_NS], sub->base.name, nullptr);
			if (error)
				break;
		}
	}
	if (error) {
		// A new child's own directory goes too, though the child has no
		// parent namespace yet: the removal takes such a namespace for
		// the root and only drops the namespace's reference to it, and
		// a directory left behind would refuse the name for good and
		// keep the file system pinned.  The reference taken here stands
		// in for the one dropped, so that the entry goes with both it
		// was made with; one mkdir made goes under the lock of
		// "namespaces" its caller holds.
		struct dentry *own = parent && !ns->parent ? dget(ns->dents[AAFS_NS_DIR]) : nullptr;
		__aafs_ns_rmdir(ns);
		if (own && dent)
			aafs_remove_locked(own);
		else if (own)
			aafs_remove(own);
	}
	return error;
}

// Mounts the private file system and makes the root namespace's tree.
extern "C" __cold int aa_mount_aafs(void)
{
	int error = register_filesystem(&aafs_type);
	if (error)
		return error;
	error = simple_pin_fs(&aafs_type, &aafs_mnt, &aafs_count);
	if (error)
		panic("can't set apparmorfs up\n");
	ovrin::mutex_guard guard(root_ns->lock);
	return __aafs_ns_mkdir(root_ns, nullptr, nullptr, nullptr);
}
