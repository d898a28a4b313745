// System V shared memory's control commands: the limits (IPC_INFO), the
// usage totals (SHM_INFO), a segment's status in the old and the 64-bit
// layouts, setting its owner and mode, removing it, and locking its pages
// in memory.  The segments themselves are shm.cpp's.
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/ipc.h>
#include <ovrin/pid.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/shmem.h>
#include <ovrin/syscalls.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/resource.h>
#include <uapi/ovrin/shm.h>

#include "shm_internal.h"
#include "util.h"

namespace {

void put_time(__kernel_ulong_t *lo, __kernel_ulong_t *hi, time64_t t)
{
	*lo = static_cast<__kernel_ulong_t>(t);
	*hi = static_cast<__kernel_ulong_t>(static_cast<u64>(t) >> 32);
}

long copy_shmid_to_user(user_ptr<void> buf, struct shmid64_ds *in, int version)
{
	if (version == IPC_VERSION_64)
		return copy_to_user(buf, in, sizeof(*in)) ? -EFAULT : 0;
	struct shmid_ds out = {};
	ipc64_perm_to_ipc_perm(&in->shm_perm, &out.shm_perm);
	out.shm_segsz = static_cast<int>(in->shm_segsz);
	out.shm_atime = static_cast<long>(in->shm_atime);
	out.shm_dtime = static_cast<long>(in->shm_dtime);
	out.shm_ctime = static_cast<long>(in->shm_ctime);
	out.shm_cpid = static_cast<unsigned short>(in->shm_cpid);
	out.shm_lpid = static_cast<unsigned short>(in->shm_lpid);
	out.shm_nattch = static_cast<unsigned short>(in->shm_nattch);
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

long copy_shmid_from_user(struct shmid64_ds *out, user_ptr<void> buf, int version)
{
	if (version == IPC_VERSION_64)
		return copy_from_user(out, buf, sizeof(*out)) ? -EFAULT : 0;
	struct shmid_ds in;
	if (copy_from_user(&in, buf, sizeof(in)))
		return -EFAULT;
	out->shm_perm.uid = in.shm_perm.uid;
	out->shm_perm.gid = in.shm_perm.gid;
	out->shm_perm.mode = in.shm_perm.mode;
	return 0;
}

long copy_shminfo_to_user(user_ptr<void> buf, struct shminfo64 *in, int version)
{
	if (version == IPC_VERSION_64)
		return copy_to_user(buf, in, sizeof(*in)) ? -EFAULT : 0;
	struct shminfo out = {};
	out.shmmax = in->shmmax > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(in->shmmax);
	out.shmmin = static_cast<int>(in->shmmin);
	out.shmmni = static_cast<int>(in->shmmni);
	out.shmseg = static_cast<int>(in->shmseg);
	out.shmall = static_cast<int>(in->shmall);
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

long shmctl_down(struct ipc_namespace *ns, int shmid, int cmd, struct shmid64_ds *shmid64)
{
	struct ipc_ids *ids = &shm_ids(ns);
	down_write(&ids->rwsem);
	long err = 0;
	struct kern_ipc_perm *ipcp =
		ipcctl_obtain_check(ns, ids, shmid, cmd, shmid64 ? &shmid64->shm_perm : nullptr, 0);
	if (IS_ERR(ipcp)) {
		err = PTR_ERR(ipcp);
	} else if ((err = security_shm_shmctl(ipcp, cmd))) {
		// refused
	} else if (cmd == IPC_CMD_REMOVE) {
		ipc_lock_object(ipcp);
		do_shm_rmid(ns, ipcp);
	} else {
		ipc_lock_object(ipcp);
		err = ipc_update_perm(&shmid64->shm_perm, ipcp);
		if (!err)
			shp_of(ipcp)->shm_ctim = ktime_get_real_seconds();
		ipc_unlock_object(ipcp);
	}
	up_write(&ids->rwsem);
	return err;
}

long shmctl_stat(struct ipc_namespace *ns, int shmid, int cmd, struct shmid64_ds *tbuf)
{
	*tbuf = {};
	struct shmid_kernel *shp = (cmd == SHM_CMD_STAT_INDEX || cmd == SHM_CMD_STAT_INDEX_ANY)
					   ? shm_obtain_object(ns, shmid)
					   : shm_obtain_object_check(ns, shmid);
	if (IS_ERR(shp))
		return PTR_ERR(shp);
	if (cmd == SHM_CMD_STAT_INDEX_ANY)
		audit_ipc_obj(&shp->shm_perm);
	else if (ipcperms(ns, &shp->shm_perm, 0444))
		return -EACCES;
	if (int err = security_shm_shmctl(&shp->shm_perm, cmd))
		return err;
	ipc_lock_object(&shp->shm_perm);
	if (!ipc_valid_object(&shp->shm_perm)) {
		ipc_unlock_object(&shp->shm_perm);
		return -EIDRM;
	}
	kernel_to_ipc64_perm(&shp->shm_perm, &tbuf->shm_perm);
	tbuf->shm_segsz = shp->shm_segsz;
	put_time(&tbuf->shm_atime, &tbuf->shm_atime_high, shp->shm_atim);
	put_time(&tbuf->shm_dtime, &tbuf->shm_dtime_high, shp->shm_dtim);
	put_time(&tbuf->shm_ctime, &tbuf->shm_ctime_high, shp->shm_ctim);
	tbuf->shm_cpid = pid_vnr(shp->shm_cprid);
	tbuf->shm_lpid = pid_vnr(shp->shm_lprid);
	tbuf->shm_nattch = shp->shm_nattch;
	int id = shp->shm_perm.id;
	ipc_unlock_object(&shp->shm_perm);
	return cmd == IPC_CMD_STAT ? 0 : id;
}

long shmctl_do_lock(struct ipc_namespace *ns, int shmid, int cmd)
{
	struct shmid_kernel *shp = shm_obtain_object_check(ns, shmid);
	if (IS_ERR(shp))
		return PTR_ERR(shp);
	audit_ipc_obj(&shp->shm_perm);
	if (int err = security_shm_shmctl(&shp->shm_perm, cmd))
		return err;
	ipc_lock_object(&shp->shm_perm);
	if (!ipc_valid_object(&shp->shm_perm)) {
		ipc_unlock_object(&shp->shm_perm);
		return -EIDRM;
	}
	if (!ns_capable(ns->user_ns, CAP_IPC_LOCK)) {
		kuid_t euid = current_euid();
		if (!uid_eq(euid, shp->shm_perm.uid) && !uid_eq(euid, shp->shm_perm.cuid)) {
			ipc_unlock_object(&shp->shm_perm);
			return -EPERM;
		}
		if (cmd == SHM_CMD_LOCK && !rlimit(RLIMIT_MEMLOCK)) {
			ipc_unlock_object(&shp->shm_perm);
			return -EPERM;
		}
	}
	struct file *shm_file = shp->shm_file;
	if (cmd == SHM_CMD_LOCK) {
		struct user_struct *user = current_cred()->user;
		long err = shmem_lock(shm_file, 1, user);
		if (!err && !(shp->shm_perm.mode & SHM_MODE_LOCKED)) {
			shp->shm_perm.mode |= SHM_MODE_LOCKED;
			shp->mlock_user = user;
		}
		ipc_unlock_object(&shp->shm_perm);
		return err;
	}
	if (!(shp->shm_perm.mode & SHM_MODE_LOCKED)) {
		ipc_unlock_object(&shp->shm_perm);
		return 0;
	}
	shmem_lock(shm_file, 0, shp->mlock_user);
	shp->shm_perm.mode &= static_cast<unsigned short>(~SHM_MODE_LOCKED);
	shp->mlock_user = nullptr;
	get_file(shm_file);
	ipc_unlock_object(&shp->shm_perm);
	shmem_unlock_mapping(shm_file->f_mapping);
	fput(shm_file);
	return 0;
}

long ksys_shmctl(int shmid, int cmd, user_ptr<void> buf, int version)
{
	struct ipc_namespace *ns = current_ipc_ns();
	if (cmd < 0 || shmid < 0)
		return -EINVAL;

	switch (cmd) {
	case IPC_CMD_INFO: {
		if (int err = security_shm_shmctl(nullptr, cmd))
			return err;
		struct shminfo64 shminfo = {};
		shminfo.shmmni = shminfo.shmseg = static_cast<__kernel_ulong_t>(ns->shm_ctlmni);
		shminfo.shmmax = ns->shm_ctlmax;
		shminfo.shmall = ns->shm_ctlall;
		shminfo.shmmin = 1;
		down_read(&shm_ids(ns).rwsem);
		int max_idx = ipc_get_maxidx(&shm_ids(ns));
		up_read(&shm_ids(ns).rwsem);
		if (copy_shminfo_to_user(buf, &shminfo, version))
			return -EFAULT;
		return max_idx < 0 ? 0 : max_idx;
	}
	case SHM_CMD_INFO: {
		if (int err = security_shm_shmctl(nullptr, cmd))
			return err;
		struct shm_info shm_info = {};
		unsigned long rss = 0, swp = 0;
		struct ipc_ids *ids = &shm_ids(ns);
		down_read(&ids->rwsem);
		shm_info.used_ids = ids->in_use;
		int total = 0;
		for (int next_id = 0; total < ids->in_use; next_id++) {
			auto *ipc = static_cast<struct kern_ipc_perm *>(
				idr_find(&ids->ipcs_idr, static_cast<unsigned long>(next_id)));
			if (!ipc)
				continue;
			shm_add_rss_swap(shp_of(ipc), &rss, &swp);
			total++;
		}
		shm_info.shm_rss = rss;
		shm_info.shm_swp = swp;
		shm_info.shm_tot = ns->shm_tot;
		int max_idx = ipc_get_maxidx(ids);
		up_read(&ids->rwsem);
		if (copy_to_user(buf, &shm_info, sizeof(shm_info)))
			return -EFAULT;
		return max_idx < 0 ? 0 : max_idx;
	}
	case SHM_CMD_STAT_INDEX:
	case SHM_CMD_STAT_INDEX_ANY:
	case IPC_CMD_STAT: {
		struct shmid64_ds sem64;
		long err = shmctl_stat(ns, shmid, cmd, &sem64);
		if (err < 0)
			return err;
		long cerr = copy_shmid_to_user(buf, &sem64, version);
		return cerr ? cerr : err;
	}
	case IPC_CMD_SET: {
		struct shmid64_ds sem64 = {};
		if (copy_shmid_from_user(&sem64, buf, version))
			return -EFAULT;
		return shmctl_down(ns, shmid, cmd, &sem64);
	}
	case IPC_CMD_REMOVE:
		return shmctl_down(ns, shmid, cmd, nullptr);
	case SHM_CMD_LOCK:
	case SHM_CMD_UNLOCK:
		return shmctl_do_lock(ns, shmid, cmd);
	default:
		return -EINVAL;
	}
}

} // namespace

extern "C" {

long sys_old_shmctl(int shmid, int cmd, user_ptr<void> buf)
{
	int version = ipc_parse_version(&cmd);
	return ksys_shmctl(shmid, cmd, buf, version);
}

} // extern "C"
