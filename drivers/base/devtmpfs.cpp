// devtmpfs: a memory file system whose device nodes the kernel keeps
// itself, one per device with a device number, so that /dev is filled
// before any user-space device manager runs.  One thread, "kdevtmpfs",
// does all the file-system work from a private root at the instance;
// the device core hands it requests and waits for each.  User space may
// mount the same instance any number of times as "devtmpfs".
#include <ovrin/completion.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/genhd.h>
#include <ovrin/init.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/kstrtox.h>
#include <ovrin/kthread.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/shmem.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/mount.h>

#pragma weak block_class

namespace {

// One node to make (mode non-zero) or remove (mode 0).
struct req {
	struct req *next;
	struct completion done;
	int err;
	const char *name;
	umode_t mode;
	kuid_t uid;
	kgid_t gid;
	struct device *dev;
};

// The thread, or null while devtmpfs is not set up.  Its address marks
// every inode the thread made.
constinit struct task_struct *thread = nullptr;
constinit struct vfsmount *mnt = nullptr;
constinit int mount_dev = 0;
DEFINE_SPINLOCK(req_lock);
// Pending requests, the last submitted on top.
constinit struct req *requests = nullptr;
constinit struct completion setup_done = COMPLETION_INITIALIZER(setup_done);

void *const devtmpfs_marker = &thread;

int mount_param(char *str)
{
	unsigned long value;
	if (kstrtoul(str, 0, &value) == 0)
		mount_dev = value != 0;
	return 1;
}

struct dentry *public_dev_mount(struct file_system_type *, int flags, const char *, void *data)
{
	struct super_block *s = mnt->mnt_sb;
	atomic_inc(&s->s_active);
	down_write(&s->s_umount);
	int err = reconfigure_single(s, flags, data);
	if (err < 0) {
		deactivate_locked_super(s);
		return static_cast<struct dentry *>(ERR_PTR(err));
	}
	return dget(s->s_root);
}

constinit struct file_system_type internal_fs_type = {
	.name = "devtmpfs",
	.init_fs_context = shmem_init_fs_context,
	.kill_sb = kill_litter_super,
};

constinit struct file_system_type dev_fs_type = {
	.name = "devtmpfs",
	.mount = public_dev_mount,
};

bool is_blockdev(struct device *dev)
{
	// No block-device class in an image without disks.
	return &block_class && dev->class_ == &block_class;
}

int devtmpfs_submit_req(struct req *req, const char *tmp)
{
	init_completion(&req->done);
	{
		ovrin::spin_lock_guard lock(req_lock);
		req->next = requests;
		requests = req;
	}
	wake_up_process(thread);
	wait_for_completion(&req->done);
	kfree(tmp);
	return req->err;
}

int dev_mkdir(const char *name, umode_t mode)
{
	struct path path;
	struct dentry *dentry = kern_path_create(DIRFD_CWD, name, &path, WALK_DIRECTORY);
	if (IS_ERR(dentry))
		return int(PTR_ERR(dentry));
	int err = vfs_mkdir(&init_user_ns, d_inode(path.dentry), dentry, mode);
	if (!err)
		d_inode(dentry)->i_private = devtmpfs_marker;
	done_path_create(&path, dentry);
	return err;
}

// Makes the missing directories on the way to a node; an existing one is
// fine, any other failure stops the walk (the node's own creation then
// reports it).
void create_path(const char *nodepath)
{
	char *path = kstrdup(nodepath, GFP_KERNEL);
	if (!path)
		return;
	for (char *s = path;;) {
		s = strchr(s, '/');
		if (!s)
			break;
		s[0] = '\0';
		int err = dev_mkdir(path, 0755);
		if (err && err != -EEXIST)
			break;
		s[0] = '/';
		s++;
	}
	kfree(path);
}

int handle_create(const char *nodename, umode_t mode, kuid_t uid, kgid_t gid, struct device *dev)
{
	struct path path;
	struct dentry *dentry = kern_path_create(DIRFD_CWD, nodename, &path, 0);
	if (dentry == ERR_PTR(-ENOENT)) {
		create_path(nodename);
		dentry = kern_path_create(DIRFD_CWD, nodename, &path, 0);
	}
	// An existing entry gives -EEXIST: a node is never replaced.
	if (IS_ERR(dentry))
		return int(PTR_ERR(dentry));
	int err = vfs_mknod(&init_user_ns, d_inode(path.dentry), dentry, mode, dev->devt);
	if (!err) {
		// The mode without the umask, and the owner the device asks for.
		struct iattr newattrs = {};
		newattrs.ia_mode = mode;
		newattrs.ia_uid = uid;
		newattrs.ia_gid = gid;
		newattrs.ia_valid = IA_MODE | IA_UID | IA_GID;
		inode_lock(d_inode(dentry));
		notify_change(&init_user_ns, dentry, &newattrs, nullptr);
		inode_unlock(d_inode(dentry));
		d_inode(dentry)->i_private = devtmpfs_marker;
	}
	done_path_create(&path, dentry);
	return err;
}

int dev_rmdir(const char *name)
{
	struct path parent;
	struct dentry *dentry = kern_path_locked(name, &parent);
	if (IS_ERR(dentry))
		return int(PTR_ERR(dentry));
	int err;
	if (d_really_is_positive(dentry)) {
		if (d_inode(dentry)->i_private == devtmpfs_marker)
			err = vfs_rmdir(&init_user_ns, d_inode(parent.dentry), dentry);
		else
			err = -EPERM;
	} else {
		err = -ENOENT;
	}
	dput(dentry);
	inode_unlock(d_inode(parent.dentry));
	path_put(&parent);
	return err;
}

// Removes the node's directories from the innermost out while they are
// empty and ours.
void delete_path(const char *nodepath)
{
	char *path = kstrdup(nodepath, GFP_KERNEL);
	if (!path)
		return;
	for (;;) {
		char *base = strrchr(path, '/');
		if (!base)
			break;
		base[0] = '\0';
		if (dev_rmdir(path))
			break;
	}
	kfree(path);
}

// A node this thread made for this device, still of its type and number.
bool dev_mynode(struct device *dev, struct inode *inode)
{
	if (inode->i_private != devtmpfs_marker)
		return false;
	if (is_blockdev(dev) ? !S_ISBLK(inode->i_mode) : !S_ISCHR(inode->i_mode))
		return false;
	return inode->i_rdev == dev->devt;
}

int handle_remove(const char *nodename, struct device *dev)
{
	struct path parent;
	struct dentry *dentry = kern_path_locked(nodename, &parent);
	if (IS_ERR(dentry))
		return int(PTR_ERR(dentry));
	int err = 0;
	bool deleted = false;
	if (d_really_is_positive(dentry)) {
		struct inode *inode = d_inode(dentry);
		if (dev_mynode(dev, inode)) {
			// Hard links made elsewhere lose their access first.
			struct iattr newattrs = {};
			newattrs.ia_uid = GLOBAL_ROOT_UID;
			newattrs.ia_gid = GLOBAL_ROOT_GID;
			newattrs.ia_mode = umode_t(inode->i_mode & ~0777);
			newattrs.ia_valid = IA_UID | IA_GID | IA_MODE;
			inode_lock(inode);
			notify_change(&init_user_ns, dentry, &newattrs, nullptr);
			inode_unlock(inode);
			err = vfs_unlink(&init_user_ns, d_inode(parent.dentry), dentry, nullptr);
			if (!err || err == -ENOENT)
				deleted = true;
		}
	} else {
		err = -ENOENT;
	}
	dput(dentry);
	inode_unlock(d_inode(parent.dentry));
	path_put(&parent);
	if (deleted && strchr(nodename, '/'))
		delete_path(nodename);
	return err;
}

int handle(const char *name, umode_t mode, kuid_t uid, kgid_t gid, struct device *dev)
{
	if (mode)
		return handle_create(name, mode, uid, gid, dev);
	return handle_remove(name, dev);
}

void devtmpfs_work_loop()
{
	for (;;) {
		spin_lock(&req_lock);
		while (requests) {
			struct req *req = requests;
			requests = nullptr;
			spin_unlock(&req_lock);
			while (req) {
				struct req *next = req->next;
				req->err = handle(req->name, req->mode, req->uid, req->gid, req->dev);
				complete(&req->done);
				req = next;
			}
			spin_lock(&req_lock);
		}
		__set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock(&req_lock);
		schedule();
	}
}

// The thread's own view: a root and working directory at the instance,
// seen by nobody else.  Mount namespaces do not exist yet, so the
// instance is not mounted anywhere; the thread's private file-system
// context is rooted at the kernel's mount of it instead.
int devtmpfs_setup()
{
	int err = unshare_fs_struct();
	if (err)
		return err;
	struct path root = {.mnt = mnt, .dentry = mnt->mnt_root};
	set_fs_root(current->fs, &root);
	set_fs_pwd(current->fs, &root);
	return 0;
}

int devtmpfsd(void *p)
{
	int err = devtmpfs_setup();
	*static_cast<int *>(p) = err;
	complete(&setup_done);
	if (err)
		return err;
	devtmpfs_work_loop();
	return 0;
}

} // namespace

__setup("devtmpfs.mount=", mount_param);

extern "C" {

int devtmpfs_create_node(struct device *dev)
{
	if (!thread)
		return 0;
	struct req req = {};
	const char *tmp = nullptr;
	req.mode = 0;
	req.uid = GLOBAL_ROOT_UID;
	req.gid = GLOBAL_ROOT_GID;
	req.name = device_get_devnode(dev, &req.mode, &req.uid, &req.gid, &tmp);
	if (!req.name)
		return -ENOMEM;
	if (req.mode == 0)
		req.mode = 0600;
	req.mode |= is_blockdev(dev) ? S_IFBLK : S_IFCHR;
	req.dev = dev;
	return devtmpfs_submit_req(&req, tmp);
}

int devtmpfs_delete_node(struct device *dev)
{
	if (!thread)
		return 0;
	struct req req = {};
	const char *tmp = nullptr;
	req.name = device_get_devnode(dev, nullptr, nullptr, nullptr, &tmp);
	if (!req.name)
		return -ENOMEM;
	req.mode = 0;
	req.dev = dev;
	return devtmpfs_submit_req(&req, tmp);
}

int devtmpfs_mount(void)
{
	if (!mount_dev || !thread)
		return 0;
	int err = init_mount("devtmpfs", "dev", "devtmpfs", MS_SILENT, nullptr);
	if (err)
		pr_info("devtmpfs: error mounting %i\n", err);
	else
		pr_info("devtmpfs: mounted\n");
	return err;
}

int __init devtmpfs_init(void)
{
	char opts[] = "mode=0755";
	mnt = vfs_kern_mount(&internal_fs_type, 0, "devtmpfs", opts);
	if (IS_ERR(mnt)) {
		pr_err("devtmpfs: unable to create devtmpfs %ld\n", PTR_ERR(mnt));
		long err = PTR_ERR(mnt);
		mnt = nullptr;
		return int(err);
	}
	int err = register_filesystem(&dev_fs_type);
	if (err) {
		pr_err("devtmpfs: unable to register devtmpfs type %i\n", err);
		return err;
	}
	struct task_struct *t = kthread_run(devtmpfsd, &err, "kdevtmpfs");
	if (!IS_ERR(t)) {
		wait_for_completion(&setup_done);
	} else {
		err = int(PTR_ERR(t));
		t = nullptr;
	}
	if (err) {
		pr_err("devtmpfs: unable to create devtmpfs %i\n", err);
		unregister_filesystem(&dev_fs_type);
		return err;
	}
	thread = t;
	pr_info("devtmpfs: initialized\n");
	return 0;
}

} // extern "C"
