// uname and the calls that rename the system: the caller's UTS namespace
// is read under the shared side of uts_sem and changed under the
// exclusive side, so nobody sees half a name.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/nsproxy.h>
#include <ovrin/personality.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/utsname.h>

namespace {

// The release as a 2.6 one ("2.6.70" and what follows the version
// numbers of the real release), for programs that parse it.
int override_release(user_ptr<char> release)
{
	if (!(current->personality & UNAME26))
		return 0;
	const char *rest = uts_release;
	for (unsigned int dots = 0; *rest; rest++) {
		if (*rest == '.') {
			if (++dots == 3)
				break;
		} else if (*rest < '0' || *rest > '9') {
			break;
		}
	}
	char buf[__NEW_UTS_LEN + 1];
	snprintf(buf, sizeof buf, "2.6.%u%s", 70U, rest);
	return copy_to_user(release, buf, strlen(buf) + 1) ? -EFAULT : 0;
}

// The namespace the caller's names are in.
struct uts_namespace *current_uts_ns()
{
	return current->nsproxy ? current->nsproxy->uts_ns : &init_uts_ns;
}

long set_name(user_ptr<char> name, int len, size_t offset, enum uts_proc proc)
{
	if (!ns_capable(current_uts_ns()->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (unsigned(len) > __NEW_UTS_LEN)
		return -EINVAL;
	char tmp[__NEW_UTS_LEN];
	if (copy_from_user(tmp, name, size_t(len)))
		return -EFAULT;
	{
		ovrin::write_guard lock(uts_sem);
		char *field = reinterpret_cast<char *>(utsname()) + offset;
		memcpy(field, tmp, size_t(len));
		memset(field + len, 0, __NEW_UTS_LEN + 1 - size_t(len));
	}
	uts_proc_notify(proc);
	return 0;
}

} // namespace

extern "C" long sys_newuname(user_ptr<struct new_utsname> name)
{
	struct new_utsname tmp;
	{
		ovrin::read_guard lock(uts_sem);
		memcpy(&tmp, utsname(), sizeof tmp);
	}
	if (copy_to_user(name, &tmp, sizeof tmp))
		return -EFAULT;
	return override_release(user_member(name, release).cast<char>());
}

extern "C" long sys_sethostname(user_ptr<char> name, int len)
{
	return set_name(name, len, offsetof(struct new_utsname, nodename), UTS_PROC_HOSTNAME);
}

extern "C" long sys_setdomainname(user_ptr<char> name, int len)
{
	return set_name(name, len, offsetof(struct new_utsname, domainname), UTS_PROC_DOMAINNAME);
}
