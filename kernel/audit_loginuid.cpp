// The audit identity of a task: the login uid a login program sets once,
// and the session opened with it.  Both are inherited across fork.
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/tty.h>

namespace {

constexpr u32 AUDIT_UID_UNSET = 0xffffffffU;
constexpr unsigned int AUDIT_SID_UNSET = 0xffffffffU;

// Sessions handed out so far.
constinit unsigned int session_id = 0;

bool feature_set(int bit)
{
	return af.features & (1U << bit);
}

int audit_set_loginuid_perm(u32 loginuid)
{
	// A task that has never had one may set it once.
	if (current->loginuid == AUDIT_UID_UNSET)
		return 0;
	if (feature_set(AUDIT_FEATURE_LOGINUID_IMMUTABLE))
		return -EPERM;
	if (!capable(CAP_AUDIT_CONTROL))
		return -EPERM;
	if (feature_set(AUDIT_FEATURE_ONLY_UNSET_LOGINUID) && loginuid != AUDIT_UID_UNSET)
		return -EPERM;
	return 0;
}

void audit_log_set_loginuid(u32 oldloginuid, u32 loginuid, unsigned int oldsessionid, unsigned int sessionid, int rc)
{
	if (!audit_enabled)
		return;
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_KERNEL, AUDIT_REC_LOGIN);
	if (!ab)
		return;
	audit_log_format(ab, "pid=%d uid=%u", task_tgid_vnr(current),
			 from_kuid(&init_user_ns, current->real_cred->uid));
	audit_log_task_context(ab);
	struct tty_struct *tty = current->signal ? current->signal->tty : nullptr;
	audit_log_format(ab, " old-auid=%u auid=%u tty=%s old-ses=%u ses=%u res=%d", oldloginuid, loginuid,
			 tty ? tty->name : "(none)", oldsessionid, sessionid, !rc);
	audit_log_end(ab);
}

} // namespace

extern "C" {

unsigned int audit_get_loginuid(struct task_struct *tsk)
{
	return tsk->loginuid;
}

unsigned int audit_get_sessionid(struct task_struct *tsk)
{
	return tsk->sessionid;
}

int audit_set_loginuid(u32 loginuid)
{
	u32 oldloginuid = current->loginuid;
	unsigned int oldsessionid = current->sessionid;
	unsigned int sessionid = AUDIT_SID_UNSET;
	int rc = audit_set_loginuid_perm(loginuid);
	if (!rc) {
		if (loginuid != AUDIT_UID_UNSET) {
			ovrin::irq_save_guard irqs;
			sessionid = ++session_id;
			if (sessionid == AUDIT_SID_UNSET)
				sessionid = ++session_id;
		}
		current->sessionid = sessionid;
		current->loginuid = loginuid;
	}
	audit_log_set_loginuid(oldloginuid, loginuid, oldsessionid, sessionid, rc);
	return rc;
}

} // extern "C"
