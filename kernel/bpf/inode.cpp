// The BPF file system ("bpf", usually on /sys/fs/bpf): names for programs,
// maps and links.  Pinning an object makes a file that holds one
// reference to it; getting the path gives a new descriptor; the last name
// removed (or the unmount) drops the reference.  Directories, hard and
// symbolic links and renames are the simple ones; regular files arise
// only by pinning.  Of them, only maps whose values BTF describes open:
// reading one prints its elements.  Each mount may get two iterator links
// from a preload provider, if one is registered.
#include <ovrin/export.h>
#include <ovrin/bpf.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/fs_struct.h>
#include <ovrin/init.h>
#include <ovrin/kmod.h>
#include <ovrin/libfs.h>
#include <ovrin/module.h>
#include <ovrin/mount.h>
#include <ovrin/mutex.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

// The provider is a module of its own.
constinit struct bpf_preload_ops *bpf_preload_ops;
EXPORT_SYMBOL_GPL(bpf_preload_ops);
constinit struct mutex bpf_preload_lock;
BSS_INIT_LIST_HEAD(bpf_preload_lock, &bpf_preload_lock.wait_list);
EXPORT_SYMBOL_GPL(bpf_preload_lock);

namespace {

enum bpf_type {
	BPF_TYPE_UNSPEC = 0,
	BPF_TYPE_PROG,
	BPF_TYPE_MAP,
	BPF_TYPE_LINK,
};

struct bpf_mount_opts {
	umode_t mode;
};

enum bpf_param { OPT_MODE };

constinit const struct fs_parameter_spec bpf_fs_parameters[] = {
	fsparam_u32oct("mode", OPT_MODE),
	{},
};

// The kind of a pinned object's inode is which of these it carries.
constinit const struct inode_operations bpf_prog_iops = {};
constinit const struct inode_operations bpf_map_iops = {};
constinit const struct inode_operations bpf_link_iops = {};

void *bpf_any_get(void *raw, enum bpf_type type)
{
	switch (type) {
	case BPF_TYPE_PROG:
		bpf_prog_inc(static_cast<struct bpf_prog *>(raw));
		break;
	case BPF_TYPE_MAP:
		bpf_map_inc_with_uref(static_cast<struct bpf_map *>(raw));
		break;
	case BPF_TYPE_LINK:
		bpf_link_inc(static_cast<struct bpf_link *>(raw));
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	return raw;
}

void bpf_any_put(void *raw, enum bpf_type type)
{
	switch (type) {
	case BPF_TYPE_PROG:
		bpf_prog_put(static_cast<struct bpf_prog *>(raw));
		break;
	case BPF_TYPE_MAP:
		bpf_map_put_with_uref(static_cast<struct bpf_map *>(raw));
		break;
	case BPF_TYPE_LINK:
		bpf_link_put(static_cast<struct bpf_link *>(raw));
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
}

// The object of a descriptor with a new reference: a map (with a user
// reference), a program or a link.
void *bpf_fd_probe_obj(u32 ufd, enum bpf_type *type)
{
	void *raw = bpf_map_get_with_uref(ufd);
	if (!IS_ERR(raw)) {
		*type = BPF_TYPE_MAP;
		return raw;
	}
	raw = bpf_prog_get(ufd);
	if (!IS_ERR(raw)) {
		*type = BPF_TYPE_PROG;
		return raw;
	}
	raw = bpf_link_get_from_fd(ufd);
	if (!IS_ERR(raw)) {
		*type = BPF_TYPE_LINK;
		return raw;
	}
	return ERR_PTR(-EINVAL);
}

int bpf_inode_type(const struct inode *inode, enum bpf_type *type)
{
	*type = BPF_TYPE_UNSPEC;
	if (inode->i_op == &bpf_prog_iops)
		*type = BPF_TYPE_PROG;
	else if (inode->i_op == &bpf_map_iops)
		*type = BPF_TYPE_MAP;
	else if (inode->i_op == &bpf_link_iops)
		*type = BPF_TYPE_LINK;
	else
		return -EACCES;
	return 0;
}

struct inode *bpf_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode)
{
	switch (mode & S_IFMT) {
	case S_IFDIR:
	case S_IFREG:
	case S_IFLNK:
		break;
	default:
		return static_cast<struct inode *>(ERR_PTR(-EINVAL));
	}
	struct inode *inode = new_inode(sb);
	if (!inode)
		return static_cast<struct inode *>(ERR_PTR(-ENOSPC));
	inode->i_ino = get_next_ino();
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	inode_init_owner(nullptr, inode, dir, mode);
	return inode;
}

void bpf_dentry_finalize(struct dentry *dentry, struct inode *inode, struct inode *dir)
{
	d_instantiate(dentry, inode);
	// The entry is all there is: it stays until removed.
	dget(dentry);
	dir->i_mtime = dir->i_ctime = current_time(dir);
}

int bpffs_obj_open(struct inode *, struct file *)
{
	return -EIO;
}

constinit const struct file_operations bpffs_obj_fops = {
	.open = bpffs_obj_open,
};

int bpf_mkobj_ops(struct dentry *dentry, umode_t mode, void *raw, const struct inode_operations *iops,
		  const struct file_operations *fops)
{
	struct inode *dir = dentry->d_parent->d_inode;
	struct inode *inode = bpf_get_inode(dir->i_sb, dir, mode);
	if (IS_ERR(inode))
		return int(PTR_ERR(inode));
	inode->i_op = iops;
	inode->i_fop = fops;
	inode->i_private = raw;
	bpf_dentry_finalize(dentry, inode, dir);
	return 0;
}

int bpf_mkprog(struct dentry *dentry, umode_t mode, void *arg)
{
	return bpf_mkobj_ops(dentry, mode, arg, &bpf_prog_iops, &bpffs_obj_fops);
}

// ---- Text dumps of pinned maps ----------------------------------------------

// The walk's place: the key shown last, and whether the walk has ended.
struct map_iter {
	void *key;
	bool done;
};

struct bpf_map *seq_file_to_map(struct seq_file *m)
{
	return static_cast<struct bpf_map *>(file_inode(m->file)->i_private);
}

struct map_iter *seq_map_iter(struct seq_file *m)
{
	return static_cast<struct map_iter *>(m->private_);
}

void map_iter_free(struct map_iter *iter)
{
	if (iter) {
		kfree(iter->key);
		kfree(iter);
	}
}

struct map_iter *map_iter_alloc(struct bpf_map *map)
{
	auto *iter = static_cast<struct map_iter *>(kzalloc(sizeof(struct map_iter), GFP_KERNEL | __GFP_NOWARN));
	if (!iter)
		return nullptr;
	iter->key = kzalloc(map->key_size, GFP_KERNEL | __GFP_NOWARN);
	if (!iter->key) {
		map_iter_free(iter);
		return nullptr;
	}
	return iter;
}

void *map_seq_next(struct seq_file *m, void *v, loff_t *pos)
{
	struct bpf_map *map = seq_file_to_map(m);
	struct map_iter *iter = seq_map_iter(m);
	++*pos;
	if (iter->done)
		return nullptr;
	void *prev_key = v == SEQ_START_TOKEN ? nullptr : iter->key;
	rcu_read_lock();
	int err = map->ops->map_get_next_key(map, prev_key, iter->key);
	rcu_read_unlock();
	if (err) {
		iter->done = true;
		return nullptr;
	}
	return iter->key;
}

void *map_seq_start(struct seq_file *m, loff_t *pos)
{
	struct map_iter *iter = seq_map_iter(m);
	if (iter->done)
		return nullptr;
	return *pos ? iter->key : SEQ_START_TOKEN;
}

void map_seq_stop(struct seq_file *, void *)
{
}

int map_seq_show(struct seq_file *m, void *v)
{
	struct bpf_map *map = seq_file_to_map(m);
	if (v == SEQ_START_TOKEN) {
		seq_puts(m, "# WARNING!! The output is for debug purpose only\n");
		seq_puts(m, "# WARNING!! The output format will change\n");
	} else {
		map->ops->map_seq_show_elem(map, v, m);
	}
	return 0;
}

constinit const struct seq_operations bpffs_map_seq_ops = {
	.start = map_seq_start,
	.stop = map_seq_stop,
	.next = map_seq_next,
	.show = map_seq_show,
};

int bpffs_map_open(struct inode *inode, struct file *file)
{
	auto *map = static_cast<struct bpf_map *>(inode->i_private);
	struct map_iter *iter = map_iter_alloc(map);
	if (!iter)
		return -ENOMEM;
	int err = seq_open(file, &bpffs_map_seq_ops);
	if (err) {
		map_iter_free(iter);
		return err;
	}
	static_cast<struct seq_file *>(file->private_data)->private_ = iter;
	return 0;
}

int bpffs_map_release(struct inode *inode, struct file *file)
{
	map_iter_free(seq_map_iter(static_cast<struct seq_file *>(file->private_data)));
	return seq_release(inode, file);
}

constinit const struct file_operations bpffs_map_fops = {
	.read = seq_read,
	.open = bpffs_map_open,
	.release = bpffs_map_release,
};

// A map prints itself when BTF describes its values and its kind knows
// how to print an element.
bool bpf_map_support_seq_show(const struct bpf_map *map)
{
	return (map->btf_value_type_id || map->btf_vmovrin_value_type_id) && map->ops->map_seq_show_elem;
}

int bpf_mkmap(struct dentry *dentry, umode_t mode, void *arg)
{
	auto *map = static_cast<struct bpf_map *>(arg);
	return bpf_mkobj_ops(dentry, mode, arg, &bpf_map_iops,
			     bpf_map_support_seq_show(map) ? &bpffs_map_fops : &bpffs_obj_fops);
}

// Reading a pinned iterator link runs the iterator.
int bpf_mklink(struct dentry *dentry, umode_t mode, void *arg)
{
	auto *link = static_cast<struct bpf_link *>(arg);
	return bpf_mkobj_ops(dentry, mode, arg, &bpf_link_iops,
			     bpf_link_is_iter(link) ? &bpf_iter_fops : &bpffs_obj_fops);
}

extern const struct inode_operations bpf_dir_iops;

int bpf_mkdir(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct inode *inode = bpf_get_inode(dir->i_sb, dir, umode_t(mode | S_IFDIR));
	if (IS_ERR(inode))
		return int(PTR_ERR(inode));
	inode->i_op = &bpf_dir_iops;
	inode->i_fop = &simple_dir_operations;
	inc_nlink(inode);
	inc_nlink(dir);
	bpf_dentry_finalize(dentry, inode, dir);
	return 0;
}

// Names with a dot are kept for what a root without permission bits was
// given at mount.
struct dentry *bpf_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	if (strchr(reinterpret_cast<const char *>(dentry->d_name.name), '.') && (dir->i_mode & S_IALLUGO))
		return static_cast<struct dentry *>(ERR_PTR(-EPERM));
	return simple_lookup(dir, dentry, flags);
}

int bpf_symlink(struct user_namespace *, struct inode *dir, struct dentry *dentry, const char *target)
{
	char *link = kstrdup(target, GFP_USER | __GFP_NOWARN);
	if (!link)
		return -ENOMEM;
	struct inode *inode = bpf_get_inode(dir->i_sb, dir, S_IRWXUGO | S_IFLNK);
	if (IS_ERR(inode)) {
		kfree(link);
		return int(PTR_ERR(inode));
	}
	inode->i_op = &simple_symlink_inode_operations;
	inode->i_link = link;
	bpf_dentry_finalize(dentry, inode, dir);
	return 0;
}

constinit const struct inode_operations bpf_dir_iops = {
	.lookup = bpf_lookup,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = bpf_symlink,
	.mkdir = bpf_mkdir,
	.rmdir = simple_rmdir,
	.rename = simple_rename,
};

int bpf_obj_do_pin(user_ptr<const char> pathname, void *raw, enum bpf_type type)
{
	struct path path;
	struct dentry *dentry = user_path_create(AT_FDCWD, pathname, &path, 0);
	if (IS_ERR(dentry))
		return int(PTR_ERR(dentry));
	umode_t mode = umode_t(S_IFREG | ((S_IRUSR | S_IWUSR) & ~current_umask()));
	int ret = security_path_mknod(&path, dentry, mode, 0);
	if (!ret) {
		struct inode *dir = d_inode(path.dentry);
		if (dir->i_op != &bpf_dir_iops)
			ret = -EPERM;
		else if (type == BPF_TYPE_PROG)
			ret = vfs_mkobj(dentry, mode, bpf_mkprog, raw);
		else if (type == BPF_TYPE_MAP)
			ret = vfs_mkobj(dentry, mode, bpf_mkmap, raw);
		else
			ret = vfs_mkobj(dentry, mode, bpf_mklink, raw);
	}
	done_path_create(&path, dentry);
	return ret;
}

int acc_mode(int flags)
{
	switch (flags & O_ACCMODE) {
	case O_RDONLY:
		return MAY_READ;
	case O_WRONLY:
		return MAY_WRITE;
	default:
		return MAY_READ | MAY_WRITE;
	}
}

void *bpf_obj_do_get(user_ptr<const char> pathname, enum bpf_type *type, int flags)
{
	struct path path;
	int ret = user_path_at(AT_FDCWD, pathname, WALK_FOLLOW, &path);
	if (ret)
		return ERR_PTR(ret);
	struct inode *inode = d_inode(path.dentry);
	void *raw;
	ret = inode_permission(inode, acc_mode(flags));
	if (!ret)
		ret = bpf_inode_type(inode, type);
	if (ret) {
		raw = ERR_PTR(ret);
	} else {
		raw = bpf_any_get(inode->i_private, *type);
		touch_atime(&path);
	}
	path_put(&path);
	return raw;
}

// ---- The file system --------------------------------------------------------

struct inode *bpf_alloc_inode(struct super_block *)
{
	auto *inode = static_cast<struct inode *>(kmalloc(sizeof(struct inode), GFP_KERNEL));
	if (inode)
		inode_init_once(inode);
	return inode;
}

void bpf_free_inode(struct inode *inode)
{
	enum bpf_type type;
	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
	if (!bpf_inode_type(inode, &type))
		bpf_any_put(inode->i_private, type);
	kfree(inode);
}

int bpf_show_options(struct seq_file *m, struct dentry *root)
{
	umode_t mode = umode_t(d_inode(root)->i_mode & S_IALLUGO & ~S_ISVTX);
	if (mode != S_IRWXUGO)
		seq_printf(m, ",mode=%o", unsigned(mode));
	return 0;
}

constinit const struct super_operations bpf_super_ops = {
	.alloc_inode = bpf_alloc_inode,
	.free_inode = bpf_free_inode,
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.show_options = bpf_show_options,
};

// ---- Objects a provider pins in every new root --------------------------------

// A link pinned by the kernel itself, under a name the root's missing
// permission bits let through.
int bpf_iter_link_pin_kernel(struct dentry *parent, const char *name, struct bpf_link *link)
{
	struct inode *dir = d_inode(parent);
	inode_lock(dir);
	struct dentry *dentry = lookup_one_len(name, parent, int(strlen(name)));
	int ret;
	if (IS_ERR(dentry)) {
		ret = int(PTR_ERR(dentry));
	} else {
		ret = bpf_mkobj_ops(dentry, umode_t(S_IFREG | S_IRUSR), link, &bpf_link_iops, &bpf_iter_fops);
		dput(dentry);
	}
	inode_unlock(dir);
	return ret;
}

// With bpf_preload_lock held; a provider not registered yet is asked for
// once (the lock stays held meanwhile, as its registration does not take it).
bool bpf_preload_mod_get()
{
	if (!bpf_preload_ops) {
		request_module("bpf_preload");
		if (!bpf_preload_ops)
			return false;
	}
	if (!try_module_get(bpf_preload_ops->owner)) {
		pr_err("bpf_preload module get failed.\n");
		return false;
	}
	return true;
}

// The provider's two iterator links, pinned in a new root.  Its errors
// are not the mount's.
int populate_bpffs(struct dentry *parent)
{
	struct bpf_preload_info objs[2] = {};
	struct bpf_link *links[2] = {};
	int err = 0;
	mutex_lock(&bpf_preload_lock);
	if (bpf_preload_mod_get()) {
		if (!bpf_preload_ops->info.tgid) {
			err = bpf_preload_ops->preload(objs);
			for (unsigned i = 0; !err && i < 2; i++) {
				links[i] = bpf_link_by_id(u32(objs[i].link_id));
				if (IS_ERR(links[i])) {
					err = int(PTR_ERR(links[i]));
					links[i] = nullptr;
				}
			}
			for (unsigned i = 0; !err && i < 2; i++) {
				objs[i].link_name[sizeof(objs[i].link_name) - 1] = 0;
				err = bpf_iter_link_pin_kernel(parent, objs[i].link_name, links[i]);
				// The file holds the reference now.
				if (!err)
					links[i] = nullptr;
			}
			if (!err)
				err = bpf_preload_ops->finish();
		}
		module_put(bpf_preload_ops->owner);
	}
	mutex_unlock(&bpf_preload_lock);
	for (struct bpf_link *link : links)
		if (link)
			bpf_link_put(link);
	return err;
}

int bpf_fill_super(struct super_block *sb, struct fs_context *fc)
{
	auto *opts = static_cast<struct bpf_mount_opts *>(fc->fs_private);
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = BPF_FS_MAGIC;
	sb->s_op = &bpf_super_ops;
	sb->s_time_gran = 1;
	struct inode *inode = new_inode(sb);
	if (!inode)
		return -ENOMEM;
	inode->i_ino = 1;
	// No permission bits while the provider's objects are pinned: their
	// names may have dots, which a root with any bits refuses.
	inode->i_mode = S_IFDIR;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	inode->i_op = &bpf_dir_iops;
	inode->i_fop = &simple_dir_operations;
	set_nlink(inode, 2);
	sb->s_root = d_make_root(inode);
	if (!sb->s_root)
		return -ENOMEM;
	populate_bpffs(sb->s_root);
	inode->i_mode = umode_t(S_IFDIR | S_ISVTX | opts->mode);
	return 0;
}

int bpf_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, bpf_fill_super);
}

int bpf_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	auto *opts = static_cast<struct bpf_mount_opts *>(fc->fs_private);
	struct fs_parse_result result;
	int opt = fs_parse(fc, bpf_fs_parameters, param, &result);
	// Options of other file systems are ignored; the device name is the
	// mount's own (shown in the mount table).
	if (opt == -ENOPARAM)
		return strcmp(param->key, "source") ? 0 : -ENOPARAM;
	if (opt < 0)
		return opt;
	if (opt == OPT_MODE)
		opts->mode = umode_t(result.uint_32 & S_IALLUGO);
	return 0;
}

void bpf_free_fc(struct fs_context *fc)
{
	kfree(fc->fs_private);
}

constinit const struct fs_context_operations bpf_context_ops = {
	.free = bpf_free_fc,
	.parse_param = bpf_parse_param,
	.get_tree = bpf_get_tree,
};

int bpf_init_fs_context(struct fs_context *fc)
{
	auto *opts = static_cast<struct bpf_mount_opts *>(kzalloc(sizeof(struct bpf_mount_opts), GFP_KERNEL));
	if (!opts)
		return -ENOMEM;
	opts->mode = S_IRWXUGO;
	fc->fs_private = opts;
	fc->ops = &bpf_context_ops;
	return 0;
}

} // namespace

constinit struct file_system_type bpf_fs_type = {
	.name = "bpf",
	.init_fs_context = bpf_init_fs_context,
	.parameters = bpf_fs_parameters,
	.kill_sb = kill_litter_super,
};

namespace {

int __init bpf_init()
{
	int ret = sysfs_create_mount_point(fs_kobj, "bpf");
	if (ret)
		return ret;
	ret = register_filesystem(&bpf_fs_type);
	if (ret)
		sysfs_remove_mount_point(fs_kobj, "bpf");
	return ret;
}
fs_initcall(bpf_init);

} // namespace

extern "C" {

int bpf_obj_pin_user(u32 ufd, user_ptr<const char> pathname)
{
	enum bpf_type type;
	void *raw = bpf_fd_probe_obj(ufd, &type);
	if (IS_ERR(raw))
		return int(PTR_ERR(raw));
	int ret = bpf_obj_do_pin(pathname, raw, type);
	if (ret)
		bpf_any_put(raw, type);
	return ret;
}

int bpf_obj_get_user(user_ptr<const char> pathname, int flags)
{
	int f_flags = bpf_get_file_flag(flags);
	if (f_flags < 0)
		return f_flags;
	enum bpf_type type = BPF_TYPE_UNSPEC;
	void *raw = bpf_obj_do_get(pathname, &type, f_flags);
	if (IS_ERR(raw))
		return int(PTR_ERR(raw));
	int ret;
	if (type == BPF_TYPE_PROG)
		ret = bpf_prog_new_fd(static_cast<struct bpf_prog *>(raw));
	else if (type == BPF_TYPE_MAP)
		ret = bpf_map_new_fd(static_cast<struct bpf_map *>(raw), f_flags);
	else if (f_flags != O_RDWR)
		// A link is only ever read and written together.
		ret = -EINVAL;
	else
		ret = bpf_link_new_fd(static_cast<struct bpf_link *>(raw));
	if (ret < 0)
		bpf_any_put(raw, type);
	return ret;
}

struct bpf_prog *bpf_prog_get_type_path(const char *name, enum bpf_prog_type type)
{
	struct path path;
	int ret = kern_path(name, WALK_FOLLOW, &path);
	if (ret)
		return static_cast<struct bpf_prog *>(ERR_PTR(ret));
	struct inode *inode = d_inode(path.dentry);
	struct bpf_prog *prog;
	enum bpf_type kind;
	ret = inode_permission(inode, MAY_READ);
	if (!ret && bpf_inode_type(inode, &kind) == 0 && kind != BPF_TYPE_PROG)
		ret = -EINVAL;
	else if (!ret && inode->i_op != &bpf_prog_iops)
		ret = -EACCES;
	if (ret) {
		prog = static_cast<struct bpf_prog *>(ERR_PTR(ret));
	} else {
		prog = static_cast<struct bpf_prog *>(inode->i_private);
		ret = security_bpf_prog(prog);
		if (!ret && !bpf_prog_get_ok(prog, &type, false))
			ret = -EINVAL;
		if (ret) {
			prog = static_cast<struct bpf_prog *>(ERR_PTR(ret));
		} else {
			bpf_prog_inc(prog);
			touch_atime(&path);
		}
	}
	path_put(&path);
	return prog;
}

} // extern "C"

EXPORT_SYMBOL_GPL(bpf_prog_get_type_path);
