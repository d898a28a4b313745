// Capability checks and the capget/capset calls.  The security modules
// decide every check; what lives here is whose credentials are asked,
// whether the answer marks the task as having used privilege, and the
// user-visible header versions of the two calls.
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/capability.h>

namespace {

// The legacy headers are still honoured, but their users hear about it
// once per boot.
constinit bool warned_v1;
constinit bool warned_v2;

// Whether this is the first use of a legacy header since boot.
bool first_use(bool &warned)
{
	bool first = !warned;
	warned = true;
	return first;
}

// The number of 32-bit words of each set the header's version moves.  An
// unknown version is answered with the preferred one, so that a program
// can ask which that is.
int cap_validate_magic(user_ptr<struct __user_cap_header_struct> header, unsigned int *words)
{
	u32 version;
	if (get_user(version, user_member(header, version)))
		return -EFAULT;
	switch (version) {
	case _OVRIN_CAPABILITY_VERSION_1:
		if (first_use(warned_v1))
			pr_info("capability: warning: `%s' uses 32-bit capabilities (legacy support in use)\n",
				current->comm);
		*words = _OVRIN_CAPABILITY_U32S_1;
		return 0;
	case _OVRIN_CAPABILITY_VERSION_2:
		if (first_use(warned_v2))
			pr_info("capability: warning: `%s' uses deprecated v2 capabilities in a way that may be "
				"insecure\n",
				current->comm);
		*words = _OVRIN_CAPABILITY_U32S_2;
		return 0;
	case _OVRIN_CAPABILITY_VERSION_3:
		*words = _OVRIN_CAPABILITY_U32S_3;
		return 0;
	default:
		if (put_user(u32(_OVRIN_CAPABILITY_VERSION_3), user_member(header, version)))
			return -EFAULT;
		return -EINVAL;
	}
}

// The target's sets, read inside the read section that found it.
int cap_get_target_pid(pid_t pid, kernel_cap_t *effective, kernel_cap_t *inheritable, kernel_cap_t *permitted)
{
	if (pid == 0 || pid == task_pid_vnr(current))
		return security_capget(current, effective, inheritable, permitted);
	rcu_read_lock();
	struct task_struct *target = find_task_by_vpid(pid);
	int ret = target ? security_capget(target, effective, inheritable, permitted) : -ESRCH;
	rcu_read_unlock();
	return ret;
}

bool cap_valid(int cap)
{
	return static_cast<unsigned int>(cap) <= CAP_LAST_CAP;
}

// A check on behalf of the current task: a success is remembered on it
// (process accounting reports it).  A capability past the last is a bug
// in the caller, never the answer to a question.
bool ns_capable_common(struct user_namespace *ns, int cap, unsigned int opts)
{
	if (!cap_valid(cap)) {
		pr_crit("capability: capable() called with invalid cap=%u\n", cap);
		BUG();
	}
	if (security_capable(current_cred(), ns, cap, opts) != 0)
		return false;
	current->flags |= PF_SUPERPRIV;
	return true;
}

// Checks on another task ask its objective credentials and leave no mark.
bool task_has_cap(struct task_struct *t, struct user_namespace *ns, int cap, unsigned int opts)
{
	rcu_read_lock();
	bool ret = security_capable(READ_ONCE(t->real_cred), ns, cap, opts) == 0;
	rcu_read_unlock();
	return ret;
}

// The set word i of a user record element, and back.
u32 cap_word(kernel_cap_t c, unsigned int i)
{
	return u32(c.val >> (32 * i));
}

void cap_add_word(kernel_cap_t *c, unsigned int i, u32 word)
{
	c->val |= u64(word) << (32 * i);
}

} // namespace

extern "C" {

bool ns_capable(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NONE);
}
EXPORT_SYMBOL_GPL(ns_capable);

bool ns_capable_noaudit(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NOAUDIT);
}

bool ns_capable_setid(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_INSETID);
}

bool capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}

// The file's opener, not the caller, must hold the capability: a
// descriptor handed to a privileged program gives it no more than its
// opener had.
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap)
{
	if (WARN_ON_ONCE(!cap_valid(cap)))
		return false;
	return file->f_cred && security_capable(file->f_cred, ns, cap, CAP_OPT_NONE) == 0;
}

bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return task_has_cap(t, ns, cap, CAP_OPT_NONE);
}

bool has_capability(struct task_struct *t, int cap)
{
	return task_has_cap(t, &init_user_ns, cap, CAP_OPT_NONE);
}

bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return task_has_cap(t, ns, cap, CAP_OPT_NOAUDIT);
}

bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return task_has_cap(t, &init_user_ns, cap, CAP_OPT_NOAUDIT);
}

// An inode whose owner or group the namespace cannot name is beyond the
// reach of that namespace's privilege.
bool privileged_wrt_inode_uidgid(struct user_namespace *ns, const struct inode *inode)
{
	return kuid_has_mapping(ns, inode->i_uid) && kgid_has_mapping(ns, inode->i_gid);
}

// The capability is asked first, so a success marks the task even when
// the inode then turns out to be out of reach.
bool capable_wrt_inode_uidgid(const struct inode *inode, int cap)
{
	struct user_namespace *ns = current_cred()->user_ns ? current_cred()->user_ns : &init_user_ns;
	return ns_capable(ns, cap) && privileged_wrt_inode_uidgid(ns, inode);
}

long sys_capget(user_ptr<struct __user_cap_header_struct> header, user_ptr<struct __user_cap_data_struct> dataptr)
{
	unsigned int words;
	int ret = cap_validate_magic(header, &words);
	// No data and an unknown version: the caller asked which version we
	// prefer, and has the answer in its header.
	if (!dataptr || ret)
		return (!dataptr && ret == -EINVAL) ? 0 : ret;
	pid_t pid;
	if (get_user(pid, user_member(header, pid)))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;
	kernel_cap_t effective, inheritable, permitted;
	ret = cap_get_target_pid(pid, &effective, &inheritable, &permitted);
	if (ret)
		return ret;
	struct __user_cap_data_struct kdata[_OVRIN_CAPABILITY_U32S_3];
	for (unsigned int i = 0; i < words; i++)
		kdata[i] = {cap_word(effective, i), cap_word(permitted, i), cap_word(inheritable, i)};
	return copy_to_user(dataptr, kdata, words * sizeof kdata[0]) ? -EFAULT : 0;
}

// A task changes only its own sets, and only as the security modules
// allow (a permitted capability can be dropped, never gained).
long sys_capset(user_ptr<struct __user_cap_header_struct> header, user_ptr<const struct __user_cap_data_struct> data)
{
	unsigned int words;
	int ret = cap_validate_magic(header, &words);
	if (ret)
		return ret;
	pid_t pid;
	if (get_user(pid, user_member(header, pid)))
		return -EFAULT;
	if (pid != 0 && pid != task_pid_vnr(current))
		return -EPERM;
	struct __user_cap_data_struct kdata[_OVRIN_CAPABILITY_U32S_3];
	if (copy_from_user(kdata, data, words * sizeof kdata[0]))
		return -EFAULT;
	// Words the version does not carry are cleared; bits past the last
	// capability are ignored.
	kernel_cap_t effective = {0}, inheritable = {0}, permitted = {0};
	for (unsigned int i = 0; i < words; i++) {
		cap_add_word(&effective, i, kdata[i].effective);
		cap_add_word(&permitted, i, kdata[i].permitted);
		cap_add_word(&inheritable, i, kdata[i].inheritable);
	}
	effective.val &= CAP_FULL_SET.val;
	permitted.val &= CAP_FULL_SET.val;
	inheritable.val &= CAP_FULL_SET.val;

	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	ret = security_capset(nw, current_cred(), &effective, &inheritable, &permitted);
	if (ret < 0) {
		abort_creds(nw);
		return ret;
	}
	audit_log_capset(nw, current_cred());
	return commit_creds(nw);
}

} // extern "C"
