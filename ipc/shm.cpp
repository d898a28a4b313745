// System V shared memory: segments are unlinked shmem files; attaching
// maps a private clone of the file whose mappings count the attachments,
// so that a segment removed while attached goes at its last detach.  Also
// exit handling and /proc/sysvipc/shm; the control commands are in
// shm_ctl.cpp.
#include "shm_internal.h"
#include "util.h"

#include <asm/uaccess.h>
#include <ovrin/audit.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/ipc.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/shmem.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/syscalls.h>
#include <ovrin/timekeeping.h>
#include <ovrin/vm_area.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/mman.h>
#include <uapi/ovrin/resource.h>
#include <uapi/ovrin/shm.h>

namespace {

// The private data of an attach file.
struct shm_file_data {
	int id;
	struct ipc_namespace *ns;
	struct file *file;
	const struct vm_operations_struct *vm_ops;
};

inline struct shm_file_data *shm_file_data(struct file *file)
{
	return static_cast<struct shm_file_data *>(file->private_data);
}

// Finds a segment by index and locks it; -EIDRM once it was removed.
struct shmid_kernel *shm_lock(struct ipc_namespace *ns, int id)
{
	struct kern_ipc_perm *ipcp = ipc_obtain_object_idr(&shm_ids(ns), id);
	if (IS_ERR(ipcp))
		return err_as<struct shmid_kernel>(ipcp);
	ipc_lock_object(ipcp);
	if (!ipc_valid_object(ipcp)) {
		ipc_unlock_object(ipcp);
		return err_as<struct shmid_kernel>(ERR_PTR(-EIDRM));
	}
	return shp_of(ipcp);
}

inline void shm_unlock(struct shmid_kernel *shp)
{
	ipc_unlock_object(&shp->shm_perm);
}

void shm_rcu_free(struct rcu_head *head)
{
	struct kern_ipc_perm *p = container_of(head, struct kern_ipc_perm, rcu);
	security_shm_free(p);
	kvfree(shp_of(p));
}

inline void shm_rmid(struct ipc_namespace *ns, struct shmid_kernel *s)
{
	list_del_init(&s->shm_clist);
	ipc_rmid(&shm_ids(ns), &s->shm_perm);
}

// Table 2's rwsem held for writing, segment locked; unlocks it.
void shm_destroy(struct ipc_namespace *ns, struct shmid_kernel *shp)
{
	struct file *shm_file = shp->shm_file;
	shp->shm_file = nullptr;
	ns->shm_tot -= (shp->shm_segsz + PAGE_SIZE - 1) >> PAGE_SHIFT;
	shm_rmid(ns, shp);
	shm_unlock(shp);
	if (shp->mlock_user) {
		shmem_lock(shm_file, 0, shp->mlock_user);
		shp->mlock_user = nullptr;
	}
	fput(shm_file);
	put_pid(shp->shm_cprid);
	put_pid(shp->shm_lprid);
	ipc_rcu_putref(&shp->shm_perm, shm_rcu_free);
}

bool shm_may_destroy(struct shmid_kernel *shp)
{
	return shp->shm_nattch == 0 && (shp->ns->shm_rmid_forced || (shp->shm_perm.mode & SHM_MODE_DEST));
}

} // namespace

// Table 2's rwsem held for writing, segment locked.
void do_shm_rmid(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp)
{
	struct shmid_kernel *shp = shp_of(ipcp);
	if (shp->shm_nattch) {
		shp->shm_perm.mode |= SHM_MODE_DEST;
		ipc_set_key_private(&shm_ids(ns), ipcp);
		shm_unlock(shp);
	} else {
		shm_destroy(ns, shp);
	}
}

namespace {

int __shm_open(struct vm_area_struct *vma)
{
	struct shm_file_data *sfd = shm_file_data(vma->vm_file);
	struct shmid_kernel *shp = shm_lock(sfd->ns, sfd->id);
	if (IS_ERR(shp))
		return static_cast<int>(PTR_ERR(shp));
	if (shp->shm_file != sfd->file) {
		// The id was reused by another segment.
		shm_unlock(shp);
		return -EINVAL;
	}
	shp->shm_atim = ktime_get_real_seconds();
	put_pid(shp->shm_lprid);
	shp->shm_lprid = get_pid(task_tgid(current));
	shp->shm_nattch++;
	shm_unlock(shp);
	return 0;
}

void shm_open(struct vm_area_struct *vma)
{
	int err = __shm_open(vma);
	WARN_ON_ONCE(err);
}

void shm_close(struct vm_area_struct *vma)
{
	struct shm_file_data *sfd = shm_file_data(vma->vm_file);
	struct ipc_namespace *ns = sfd->ns;
	down_write(&shm_ids(ns).rwsem);
	struct shmid_kernel *shp = shm_lock(ns, sfd->id);
	if (WARN_ON_ONCE(IS_ERR(shp))) {
		up_write(&shm_ids(ns).rwsem);
		return;
	}
	put_pid(shp->shm_lprid);
	shp->shm_lprid = get_pid(task_tgid(current));
	shp->shm_dtim = ktime_get_real_seconds();
	shp->shm_nattch--;
	if (shm_may_destroy(shp))
		shm_destroy(ns, shp);
	else
		shm_unlock(shp);
	up_write(&shm_ids(ns).rwsem);
}

vm_fault_t shm_fault(struct vm_fault *vmf)
{
	struct shm_file_data *sfd = shm_file_data(vmf->vma->vm_file);
	return sfd->vm_ops->fault(vmf);
}

int shm_split(struct vm_area_struct *vma, unsigned long addr)
{
	struct shm_file_data *sfd = shm_file_data(vma->vm_file);
	return sfd->vm_ops->split ? sfd->vm_ops->split(vma, addr) : 0;
}

unsigned long shm_pagesize(struct vm_area_struct *vma)
{
	struct shm_file_data *sfd = shm_file_data(vma->vm_file);
	return sfd->vm_ops->pagesize ? sfd->vm_ops->pagesize(vma) : PAGE_SIZE;
}

constinit const struct vm_operations_struct shm_vm_ops = {
	.open = shm_open,
	.close = shm_close,
	.split = shm_split,
	.fault = shm_fault,
	.pagesize = shm_pagesize,
};

int shm_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct shm_file_data *sfd = shm_file_data(file);
	int ret = __shm_open(vma);
	if (ret)
		return ret;
	ret = sfd->file->f_op->mmap(sfd->file, vma);
	if (ret) {
		shm_close(vma);
		return ret;
	}
	sfd->vm_ops = vma->vm_ops;
	WARN_ON_ONCE(!sfd->vm_ops->fault);
	vma->vm_ops = &shm_vm_ops;
	return 0;
}

int shm_release(struct inode *, struct file *file)
{
	struct shm_file_data *sfd = shm_file_data(file);
	put_ipc_ns(sfd->ns);
	fput(sfd->file);
	file->private_data = nullptr;
	kfree(sfd);
	return 0;
}

int shm_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct shm_file_data *sfd = shm_file_data(file);
	if (!sfd->file->f_op->fsync)
		return -EINVAL;
	return sfd->file->f_op->fsync(sfd->file, start, end, datasync);
}

long shm_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct shm_file_data *sfd = shm_file_data(file);
	if (!sfd->file->f_op->fallocate)
		return -EOPNOTSUPP;
	return sfd->file->f_op->fallocate(file, mode, offset, len);
}

unsigned long shm_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				    unsigned long flags)
{
	struct shm_file_data *sfd = shm_file_data(file);
	return sfd->file->f_op->get_unmapped_area(sfd->file, addr, len, pgoff, flags);
}

constinit const struct file_operations shm_file_operations = {
	.mmap = shm_mmap,
	.release = shm_release,
	.fsync = shm_fsync,
	.get_unmapped_area = shm_get_unmapped_area,
	.fallocate = shm_fallocate,
};

int newseg(struct ipc_namespace *ns, struct ipc_params *params)
{
	int key = params->key;
	int shmflg = params->flg;
	size_t size = params->u.size;
	size_t numpages = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;

	if (size == 0 || size > ns->shm_ctlmax)
		return -EINVAL;
	if (numpages << PAGE_SHIFT < size)
		return -ENOSPC;
	if (ns->shm_tot + numpages < ns->shm_tot || ns->shm_tot + numpages > ns->shm_ctlall)
		return -ENOSPC;

	auto *shp = static_cast<struct shmid_kernel *>(kvzalloc(sizeof(struct shmid_kernel), GFP_KERNEL_ACCOUNT));
	if (!shp)
		return -ENOMEM;
	shp->shm_perm.key = key;
	shp->shm_perm.mode = static_cast<unsigned short>(shmflg & 0777);
	shp->mlock_user = nullptr;
	if (shmflg & SHM_FLAG_HUGETLB) {
		kvfree(shp);
		return -EINVAL;
	}
	if (int err = security_shm_alloc(&shp->shm_perm)) {
		kvfree(shp);
		return err;
	}
	char name[13];
	snprintf(name, sizeof(name), "SYSV%08x", static_cast<unsigned int>(key));
	unsigned long acctflag = 0;
	if ((shmflg & SHM_FLAG_NORESERVE) && sysctl_overcommit_memory != OVERCOMMIT_NEVER)
		acctflag = VM_NORESERVE;
	struct file *file = shmem_kernel_file_setup(name, static_cast<loff_t>(size), acctflag);
	if (IS_ERR(file)) {
		security_shm_free(&shp->shm_perm);
		kvfree(shp);
		return static_cast<int>(PTR_ERR(file));
	}

	shp->shm_cprid = get_pid(task_tgid(current));
	shp->shm_lprid = nullptr;
	shp->shm_atim = shp->shm_dtim = 0;
	shp->shm_ctim = ktime_get_real_seconds();
	shp->shm_segsz = size;
	shp->shm_nattch = 0;
	shp->shm_file = file;
	shp->shm_creator = current;

	int error = ipc_addid(&shm_ids(ns), &shp->shm_perm, ns->shm_ctlmni);
	if (error < 0) {
		put_pid(shp->shm_cprid);
		fput(file);
		ipc_rcu_putref(&shp->shm_perm, shm_rcu_free);
		return error;
	}
	shp->ns = ns;
	list_add(&shp->shm_clist, &current->sysvshm.shm_clist);
	// Process maps show the segment id as the inode number.
	file_inode(file)->i_ino = static_cast<unsigned long>(shp->shm_perm.id);
	ns->shm_tot += numpages;
	error = shp->shm_perm.id;
	shm_unlock(shp);
	return error;
}

int shm_associate(struct kern_ipc_perm *ipcp, int shmflg)
{
	return security_shm_associate(ipcp, shmflg);
}

int shm_more_checks(struct kern_ipc_perm *ipcp, struct ipc_params *params)
{
	return shp_of(ipcp)->shm_segsz < params->u.size ? -EINVAL : 0;
}

constexpr struct ipc_ops shm_ops = {
	.getnew = newseg,
	.associate = shm_associate,
	.more_checks = shm_more_checks,
};

// Table 2's rwsem held for writing.
void shm_try_destroy_orphaned(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp)
{
	struct shmid_kernel *shp = shp_of(ipcp);
	// A segment whose creator is alive is left alone.
	if (!list_empty(&shp->shm_clist))
		return;
	if (shm_may_destroy(shp)) {
		ipc_lock_object(&shp->shm_perm);
		shm_destroy(ns, shp);
	}
}

void do_shm_rmid_locked(struct ipc_namespace *ns, struct kern_ipc_perm *ipcp)
{
	do_shm_rmid(ns, ipcp);
}

long do_shmat(int shmid, unsigned long addr, int shmflg, unsigned long *raddr, unsigned long shmlba)
{
	struct ipc_namespace *ns;
	unsigned long flags = MAP_SHARED;
	unsigned long prot;
	int acc_mode, f_flags;
	unsigned long populate = 0;
	long err;

	if (shmid < 0)
		return -EINVAL;
	if (addr) {
		if (addr & (shmlba - 1)) {
			if (shmflg & SHM_FLAG_ROUND) {
				addr &= ~(shmlba - 1);
				if (!addr && (shmflg & SHM_FLAG_REMAP))
					return -EINVAL;
			} else {
				return -EINVAL;
			}
		}
		flags |= MAP_FIXED;
	} else if (shmflg & SHM_FLAG_REMAP) {
		return -EINVAL;
	}

	if (shmflg & SHM_FLAG_RDONLY) {
		prot = PROT_READ;
		acc_mode = 0444;
		f_flags = O_RDONLY;
	} else {
		prot = PROT_READ | PROT_WRITE;
		acc_mode = 0666;
		f_flags = O_RDWR;
	}
	if (shmflg & SHM_FLAG_EXEC) {
		prot |= PROT_EXEC;
		acc_mode |= 0111;
	}

	ns = current_ipc_ns();
	struct shmid_kernel *shp = shm_obtain_object_check(ns, shmid);
	if (IS_ERR(shp))
		return PTR_ERR(shp);
	if (ipcperms(ns, &shp->shm_perm, static_cast<short>(acc_mode)))
		return -EACCES;
	if (int err = security_shm_shmat(&shp->shm_perm, addr, shmflg))
		return err;
	ipc_lock_object(&shp->shm_perm);
	if (!ipc_valid_object(&shp->shm_perm)) {
		ipc_unlock_object(&shp->shm_perm);
		return -EIDRM;
	}

	// The raised count keeps the segment alive while it is attached.
	struct file *base = get_file(shp->shm_file);
	shp->shm_nattch++;
	size_t size = static_cast<size_t>(i_size_read(file_inode(base)));
	ipc_unlock_object(&shp->shm_perm);

	struct file *file = nullptr;
	auto *sfd = static_cast<struct shm_file_data *>(kzalloc(sizeof(struct shm_file_data), GFP_KERNEL));
	if (!sfd) {
		fput(base);
		err = -ENOMEM;
		goto out_nattch;
	}
	file = alloc_file_clone(base, f_flags, &shm_file_operations);
	if (IS_ERR(file)) {
		err = PTR_ERR(file);
		kfree(sfd);
		fput(base);
		goto out_nattch;
	}
	sfd->id = shp->shm_perm.id;
	sfd->ns = get_ipc_ns(ns);
	sfd->file = base;
	sfd->vm_ops = nullptr;
	file->private_data = sfd;

	{
		struct mm_struct *mm = current->mm;
		if (mmap_write_lock_killable(mm)) {
			err = -EINTR;
			goto out_fput;
		}
		if (addr && !(shmflg & SHM_FLAG_REMAP)) {
			err = -EINVAL;
			if (addr + size < addr)
				goto invalid;
			if (find_vma_intersection(mm, addr, addr + size))
				goto invalid;
		}
		addr = do_mmap(file, addr, size, prot, flags, 0, &populate, nullptr);
		*raddr = addr;
		err = 0;
		if (IS_ERR_VALUE(addr))
			err = static_cast<long>(addr);
invalid:
		mmap_write_unlock(mm);
		if (populate)
			__mm_populate(addr, populate, 1);
	}

out_fput:
	fput(file);

out_nattch:
	down_write(&shm_ids(ns).rwsem);
	shp = shm_lock(ns, shmid);
	if (!IS_ERR(shp)) {
		shp->shm_nattch--;
		if (shm_may_destroy(shp))
			shm_destroy(ns, shp);
		else
			shm_unlock(shp);
	}
	up_write(&shm_ids(ns).rwsem);
	return err;
}

long ksys_shmdt(unsigned long addr)
{
	struct mm_struct *mm = current->mm;
	if (addr & ~PAGE_MASK)
		return -EINVAL;
	if (mmap_write_lock_killable(mm))
		return -EINTR;

	long retval = -EINVAL;
	struct vm_area_struct *vma = find_vma(mm, addr);
	struct file *file = nullptr;
	loff_t size = 0;
	while (vma) {
		struct vm_area_struct *next = vma->vm_next;
		if (vma->vm_ops == &shm_vm_ops && (vma->vm_start - addr) / PAGE_SIZE == vma->vm_pgoff) {
			file = vma->vm_file;
			size = i_size_read(file_inode(shm_file_data(file)->file));
			do_munmap(mm, vma->vm_start, vma->vm_end - vma->vm_start, nullptr);
			retval = 0;
			vma = next;
			break;
		}
		vma = next;
	}
	size = static_cast<loff_t>(PAGE_ALIGN(static_cast<unsigned long>(size)));
	while (vma && static_cast<loff_t>(vma->vm_end - addr) <= size) {
		struct vm_area_struct *next = vma->vm_next;
		if (vma->vm_ops == &shm_vm_ops && (vma->vm_start - addr) / PAGE_SIZE == vma->vm_pgoff &&
		    vma->vm_file == file)
			do_munmap(mm, vma->vm_start, vma->vm_end - vma->vm_start, nullptr);
		vma = next;
	}
	mmap_write_unlock(mm);
	return retval;
}

int sysvipc_shm_proc_show(struct seq_file *s, void *it)
{
	struct shmid_kernel *shp = shp_of(static_cast<struct kern_ipc_perm *>(it));
	struct pid_namespace *pid_ns = ipc_seq_pid_ns(s);
	struct user_namespace *user_ns = ipc_seq_user_ns(s);
	unsigned long rss = 0, swp = 0;
	shm_add_rss_swap(shp, &rss, &swp);
	seq_printf(s, "%10d %10d  %4o %10lu %5u %5u  %5lu %5u %5u %5u %5u %10llu %10llu %10llu %10lu %10lu\n",
		   shp->shm_perm.key, shp->shm_perm.id, shp->shm_perm.mode, shp->shm_segsz,
		   static_cast<unsigned int>(pid_nr_ns(shp->shm_cprid, pid_ns)),
		   static_cast<unsigned int>(pid_nr_ns(shp->shm_lprid, pid_ns)), shp->shm_nattch,
		   from_kuid_munged(user_ns, shp->shm_perm.uid), from_kgid_munged(user_ns, shp->shm_perm.gid),
		   from_kuid_munged(user_ns, shp->shm_perm.cuid), from_kgid_munged(user_ns, shp->shm_perm.cgid),
		   static_cast<unsigned long long>(shp->shm_atim), static_cast<unsigned long long>(shp->shm_dtim),
		   static_cast<unsigned long long>(shp->shm_ctim), rss * PAGE_SIZE, swp * PAGE_SIZE);
	return 0;
}

int ipc_ns_init(void)
{
	shm_init_ns(&init_ipc_ns);
	return 0;
}

} // namespace

pure_initcall(ipc_ns_init);

extern "C" {

void shm_init_ns(struct ipc_namespace *ns)
{
	ns->shm_ctlmax = 0xFEFFFFFF;
	ns->shm_ctlall = 0xFEFFFFFF;
	ns->shm_ctlmni = 4096;
	ns->shm_rmid_forced = 0;
	ns->shm_tot = 0;
	ipc_init_ids(&shm_ids(ns));
}

void shm_exit_ns(struct ipc_namespace *ns)
{
	free_ipcs(ns, &shm_ids(ns), do_shm_rmid_locked);
	ipc_destroy_ids(&shm_ids(ns));
}

void shm_init(void)
{
	ipc_init_proc_interface("sysvipc/shm",
				"       key      shmid perms       size  cpid  lpid nattch   uid   gid  cuid  cgid "
				"     atime      dtime      ctime        rss       swap\n",
				IPC_SHM_IDS, sysvipc_shm_proc_show);
}

void shm_destroy_orphaned(struct ipc_namespace *ns)
{
	down_write(&shm_ids(ns).rwsem);
	if (shm_ids(ns).in_use) {
		struct ipc_ids *ids = &shm_ids(ns);
		int in_use = ids->in_use;
		for (int total = 0, next_id = 0; total < in_use; next_id++) {
			auto *ipc = static_cast<struct kern_ipc_perm *>(
				idr_find(&ids->ipcs_idr, static_cast<unsigned long>(next_id)));
			if (!ipc)
				continue;
			total++;
			shm_try_destroy_orphaned(ns, ipc);
		}
	}
	up_write(&shm_ids(ns).rwsem);
}

void exit_shm(struct task_struct *task)
{
	while (!list_empty(&task->sysvshm.shm_clist)) {
		struct shmid_kernel *shp = list_first_entry(&task->sysvshm.shm_clist, struct shmid_kernel, shm_clist);
		struct ipc_namespace *ns = shp->ns;
		if (!ns->shm_rmid_forced || !refcount_read(&ns->count)) {
			// An orphan: a later sweep or removal collects it.
			list_del_init(&shp->shm_clist);
			continue;
		}
		get_ipc_ns(ns);
		WARN_ON(!ipc_rcu_getref(&shp->shm_perm));
		list_del_init(&shp->shm_clist);
		down_write(&shm_ids(ns).rwsem);
		ipc_lock_object(&shp->shm_perm);
		bool alive = ipc_valid_object(&shp->shm_perm);
		ipc_rcu_putref(&shp->shm_perm, shm_rcu_free);
		if (alive && shm_may_destroy(shp))
			shm_destroy(ns, shp);
		else
			ipc_unlock_object(&shp->shm_perm);
		up_write(&shm_ids(ns).rwsem);
		put_ipc_ns(ns);
	}
}

long sys_shmget(int key, size_t size, int shmflg)
{
	struct ipc_namespace *ns = current_ipc_ns();
	struct ipc_params params = {.key = key, .flg = shmflg, .u = {}};
	params.u.size = size;
	return ipcget(ns, &shm_ids(ns), &shm_ops, &params);
}

long sys_shmat(int shmid, user_ptr<char> shmaddr, int shmflg)
{
	unsigned long ret = 0;
	long err = do_shmat(shmid, shmaddr.addr(), shmflg, &ret, SHM_ATTACH_ALIGN);
	if (err)
		return err;
	return static_cast<long>(ret);
}

long sys_shmdt(user_ptr<char> shmaddr)
{
	return ksys_shmdt(shmaddr.addr());
}

} // extern "C"
