// The simple file-system library's superblocks and trees: a superblock
// from a static table of files, pseudo file systems that users never
// mount, pinned internal mounts, anonymous inodes, recursive removal of a
// subtree, file-handle decoding by inode number, and the check that a
// block count is addressable.
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/exportfs.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fsnotify.h>
#include <ovrin/libfs.h>
#include <ovrin/mount.h>
#include <ovrin/pagemap.h>
#include <ovrin/parser.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/spinlock.h>

namespace {

constinit DEFINE_SPINLOCK(pin_fs_lock);

struct user_namespace *caller_user_ns()
{
	struct user_namespace *ns = current_cred()->user_ns;
	return ns ? ns : &init_user_ns;
}

void set_all_times(struct inode *inode)
{
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
}

int anon_set_page_dirty(struct page *)
{
	return 0;
}

constinit const struct address_space_operations anon_aops = {
	.set_page_dirty = anon_set_page_dirty,
};

void pseudo_fs_free(struct fs_context *fc)
{
	kfree(fc->fs_private);
}

int pseudo_fs_fill_super(struct super_block *s, struct fs_context *fc)
{
	auto *ctx = static_cast<struct pseudo_fs_context *>(fc->fs_private);
	s->s_maxbytes = MAX_LFS_FILESIZE;
	s->s_blocksize = PAGE_SIZE;
	s->s_blocksize_bits = PAGE_SHIFT;
	s->s_magic = ctx->magic;
	s->s_op = ctx->ops ? ctx->ops : &simple_super_operations;
	s->s_xattr = ctx->xattr;
	s->s_time_gran = 1;
	struct inode *root = new_inode(s);
	if (!root)
		return -ENOMEM;
	// Nobody mounts it, so nobody walks its root: owner access only.
	root->i_ino = 1;
	root->i_mode = S_IFDIR | S_IRUSR | S_IWUSR;
	set_all_times(root);
	s->s_root = d_make_root(root);
	if (!s->s_root)
		return -ENOMEM;
	s->s_d_op = ctx->dops;
	return 0;
}

int pseudo_fs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, pseudo_fs_fill_super);
}

constinit const struct fs_context_operations pseudo_fs_context_ops = {
	.free = pseudo_fs_free,
	.get_tree = pseudo_fs_get_tree,
};

// The next positive child of parent after prev (the first without one),
// with a reference; prev's reference goes.
struct dentry *find_next_child(struct dentry *parent, struct dentry *prev)
{
	struct dentry *child = nullptr;
	struct list_head *p = prev ? &prev->d_child : &parent->d_subdirs;
	for (p = p->next; p != &parent->d_subdirs; p = p->next) {
		struct dentry *d = list_entry(p, struct dentry, d_child);
		if (!(d->d_flags & DENTRY_CURSOR) && simple_positive(d)) {
			child = dget(d);
			break;
		}
	}
	dput(prev);
	return child;
}

} // namespace

extern "C" {

constinit const struct super_operations simple_super_operations = {
	.statfs = simple_statfs,
};

int simple_fill_super(struct super_block *s, unsigned long magic, const struct tree_descr *files)
{
	s->s_blocksize = PAGE_SIZE;
	s->s_blocksize_bits = PAGE_SHIFT;
	s->s_magic = magic;
	s->s_op = &simple_super_operations;
	s->s_time_gran = 1;

	struct inode *inode = new_inode(s);
	if (!inode)
		return -ENOMEM;
	// Inode number 1 is the root's: a table row 1 would share it.
	inode->i_ino = 1;
	inode->i_mode = S_IFDIR | 0755;
	set_all_times(inode);
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	set_nlink(inode, 2);
	struct dentry *root = d_make_root(inode);
	if (!root)
		return -ENOMEM;
	for (unsigned long i = 0; !files->name || files->name[0]; i++, files++) {
		if (!files->name)
			continue;
		if (unlikely(i == 1))
			pr_warn("%s: %s passed in a files array"
				"with an index of 1!\n",
				"simple_fill_super", s->s_type->name);
		struct dentry *dentry = d_alloc_name(root, files->name);
		if (!dentry)
			goto out;
		inode = new_inode(s);
		if (!inode) {
			dput(dentry);
			goto out;
		}
		inode->i_mode = umode_t(S_IFREG | files->mode);
		set_all_times(inode);
		inode->i_fop = files->ops;
		inode->i_ino = i;
		d_add(dentry, inode);
	}
	s->s_root = root;
	return 0;
out:
	d_genocide(root);
	shrink_dcache_parent(root);
	dput(root);
	return -ENOMEM;
}

struct pseudo_fs_context *init_pseudo(struct fs_context *fc, unsigned long magic)
{
	auto *ctx = static_cast<struct pseudo_fs_context *>(kzalloc(sizeof(struct pseudo_fs_context), GFP_KERNEL));
	if (likely(ctx)) {
		ctx->magic = magic;
		fc->fs_private = ctx;
		fc->ops = &pseudo_fs_context_ops;
		fc->sb_flags |= SBF_NOUSER;
		fc->global = true;
	}
	return ctx;
}

int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt = nullptr;
	spin_lock(&pin_fs_lock);
	if (unlikely(!*mount)) {
		spin_unlock(&pin_fs_lock);
		mnt = vfs_kern_mount(type, SBF_KERNMOUNT, type->name, nullptr);
		if (IS_ERR(mnt))
			return int(PTR_ERR(mnt));
		spin_lock(&pin_fs_lock);
		if (!*mount)
			*mount = mnt;
	}
	mntget(*mount);
	++*count;
	spin_unlock(&pin_fs_lock);
	// A racing pinner's mount won: ours goes with its creation reference.
	if (mnt)
		mntput(mnt);
	return 0;
}

void simple_release_fs(struct vfsmount **mount, int *count)
{
	spin_lock(&pin_fs_lock);
	struct vfsmount *mnt = *mount;
	if (!--*count)
		*mount = nullptr;
	spin_unlock(&pin_fs_lock);
	mntput(mnt);
}

struct inode *simple_new_inode(struct super_block *sb)
{
	struct inode *inode = new_inode(sb);
	if (inode) {
		inode->i_ino = get_next_ino();
		inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	}
	return inode;
}

int match_mount_uid(substring_t *arg, kuid_t *uid)
{
	int option;
	if (match_int(arg, &option))
		return -EINVAL;
	kuid_t id = make_kuid(caller_user_ns(), u32(option));
	if (uid_eq(id, INVALID_UID))
		return -EINVAL;
	*uid = id;
	return 0;
}

int match_mount_gid(substring_t *arg, kgid_t *gid)
{
	int option;
	if (match_int(arg, &option))
		return -EINVAL;
	kgid_t id = make_kgid(caller_user_ns(), u32(option));
	if (gid_eq(id, INVALID_GID))
		return -EINVAL;
	*gid = id;
	return 0;
}

int match_mount_mode(substring_t *arg, umode_t *mode)
{
	int option;
	if (match_octal(arg, &option))
		return -EINVAL;
	*mode = umode_t(option & S_IALLUGO);
	return 0;
}

int parse_owner_mount_options(char *data, struct owner_mount_opts *opts, umode_t default_mode)
{
	enum { Opt_uid, Opt_gid, Opt_mode, Opt_err };
	static const struct match_token tokens[] = {
		{Opt_uid, "uid=%u"},
		{Opt_gid, "gid=%u"},
		{Opt_mode, "mode=%o"},
		{Opt_err, nullptr},
	};
	substring_t args[MAX_OPT_ARGS];
	opts->given = 0;
	opts->mode = default_mode;
	char *p;
	while ((p = strsep(&data, ",")) != nullptr) {
		if (!*p)
			continue;
		switch (match_token(p, tokens, args)) {
		case Opt_uid:
			if (match_mount_uid(&args[0], &opts->uid))
				return -EINVAL;
			opts->given |= OWNER_OPT_UID;
			break;
		case Opt_gid:
			if (match_mount_gid(&args[0], &opts->gid))
				return -EINVAL;
			opts->given |= OWNER_OPT_GID;
			break;
		case Opt_mode:
			if (match_mount_mode(&args[0], &opts->mode))
				return -EINVAL;
			opts->given |= OWNER_OPT_MODE;
			break;
		default:
			break;
		}
	}
	return 0;
}

void show_owner_mount_options(struct seq_file *m, const struct owner_mount_opts *opts, umode_t default_mode)
{
	if (!uid_eq(opts->uid, GLOBAL_ROOT_UID))
		seq_printf(m, ",uid=%u", from_kuid_munged(&init_user_ns, opts->uid));
	if (!gid_eq(opts->gid, GLOBAL_ROOT_GID))
		seq_printf(m, ",gid=%u", from_kgid_munged(&init_user_ns, opts->gid));
	if (opts->mode != default_mode)
		seq_printf(m, ",mode=%o", opts->mode);
}

struct inode *alloc_anon_inode(struct super_block *s)
{
	struct inode *inode = new_inode_pseudo(s);
	if (!inode)
		return static_cast<struct inode *>(ERR_PTR(-ENOMEM));
	inode->i_ino = get_next_ino();
	inode->i_mapping->a_ops = &anon_aops;
	// Dirty from the start, so that marking it dirty never queues it for
	// writeback.
	inode->i_state = I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES;
	inode->i_mode = S_IRUSR | S_IWUSR;
	inode->i_uid = current_cred()->fsuid;
	inode->i_gid = current_cred()->fsgid;
	inode->i_flags |= IFLAG_PRIVATE;
	set_all_times(inode);
	return inode;
}

void simple_recursive_removal(struct dentry *dentry, void (*callback)(struct dentry *))
{
	struct dentry *self = dget(dentry);
	for (;;) {
		struct dentry *victim = nullptr;
		struct dentry *child;
		struct inode *inode = d_inode(self);
		inode_lock(inode);
		if (d_is_dir(self))
			inode->i_flags |= IFLAG_DEAD;
		while ((child = find_next_child(self, victim)) == nullptr) {
			// Nothing left below: this one goes, and its parent is next.
			inode->i_ctime = current_time(inode);
			clear_nlink(inode);
			inode_unlock(inode);
			victim = self;
			self = self->d_parent;
			inode = d_inode(self);
			inode_lock(inode);
			if (simple_positive(victim)) {
				d_invalidate(victim);
				fsnotify_name(d_is_dir(victim) ? FSN_DELETE | FSN_ISDIR : FSN_DELETE, victim,
					      FSNOTIFY_EVENT_DENTRY, inode, &victim->d_name, 0);
				if (callback)
					callback(victim);
				// Unpin it; the walk's own reference goes with the next
				// search from it.
				dput(victim);
			}
			if (victim == dentry) {
				inode->i_ctime = inode->i_mtime = current_time(inode);
				if (d_is_dir(dentry))
					drop_nlink(inode);
				inode_unlock(inode);
				dput(dentry);
				return;
			}
		}
		inode_unlock(inode);
		self = child;
	}
}

struct dentry *generic_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len, int fh_type,
				    struct inode *(*get_inode)(struct super_block *sb, u64 ino, u32 gen))
{
	struct inode *inode = nullptr;
	if (fh_len < 2)
		return nullptr;
	if (fh_type == FILEID_INO32_GEN || fh_type == FILEID_INO32_GEN_PARENT)
		inode = get_inode(sb, fid->i32.ino, fid->i32.gen);
	return d_obtain_alias(inode);
}

struct dentry *generic_fh_to_parent(struct super_block *sb, struct fid *fid, int fh_len, int fh_type,
				    struct inode *(*get_inode)(struct super_block *sb, u64 ino, u32 gen))
{
	struct inode *inode = nullptr;
	if (fh_len <= 2)
		return nullptr;
	if (fh_type == FILEID_INO32_GEN_PARENT)
		inode = get_inode(sb, fid->i32.parent_ino, fh_len > 3 ? fid->i32.parent_gen : 0);
	return d_obtain_alias(inode);
}

int generic_check_addressable(unsigned int blocksize_bits, u64 num_blocks)
{
	u64 last_fs_block = num_blocks - 1;
	if (unlikely(num_blocks == 0))
		return 0;
	if (blocksize_bits < 9 || blocksize_bits > PAGE_SHIFT)
		return -EINVAL;
	u64 last_fs_page = last_fs_block >> (PAGE_SHIFT - blocksize_bits);
	if (last_fs_block > (~u64(0) >> (blocksize_bits - 9)) || last_fs_page > u64(~0UL))
		return -EFBIG;
	return 0;
}

} // extern "C"
