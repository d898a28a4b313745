// Writing a system call's audit event: the call's own record, then one
// record per name, per auxiliary record the hooks left (message queues,
// IPC objects, sockets, capabilities, time changes, modules, signal
// targets), the command line and the end marker; and the records written
// on their own (core dumps, seccomp actions, netfilter table changes,
// path operations the link and sticky-directory rules refused).
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/namei.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/binfmts.h>
#include <asm/thread_info.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/unistd.h>

#include "auditsc_internal.h"
#include "audit_watch.h"

namespace {

// The fields of a capability set: " prefix=" and its two words, or "=0".
unsigned cap_fields(struct audit_text_field *f, const char *prefix, const kernel_cap_t *cap)
{
	f[0] = {AUDIT_KEY(" "), AUDIT_TEXT_STR, {.str = prefix}};
	if (!cap->val) {
		f[1] = {AUDIT_KEY("=0"), AUDIT_TEXT_STR, {.str = ""}};
		return 2;
	}
	f[1] = {AUDIT_KEY("="), AUDIT_TEXT_HEX8, {.uval = u32(cap->val >> 32)}};
	f[2] = {AUDIT_KEY(""), AUDIT_TEXT_HEX8, {.uval = u32(cap->val)}};
	return 3;
}

// A name's type, then its file's capabilities, in one write.
void audit_log_type_and_fcaps(struct audit_buffer *ab, const struct audit_names *name)
{
	struct audit_text_field f[10];
	switch (name->type) {
	case AUDIT_TYPE_NORMAL:
		f[0] = {AUDIT_KEY(" nametype=NORMAL"), AUDIT_TEXT_STR, {.str = ""}};
		break;
	case AUDIT_TYPE_PARENT:
		f[0] = {AUDIT_KEY(" nametype=PARENT"), AUDIT_TEXT_STR, {.str = ""}};
		break;
	case AUDIT_TYPE_CHILD_DELETE:
		f[0] = {AUDIT_KEY(" nametype=DELETE"), AUDIT_TEXT_STR, {.str = ""}};
		break;
	case AUDIT_TYPE_CHILD_CREATE:
		f[0] = {AUDIT_KEY(" nametype=CREATE"), AUDIT_TEXT_STR, {.str = ""}};
		break;
	default:
		f[0] = {AUDIT_KEY(" nametype=UNKNOWN"), AUDIT_TEXT_STR, {.str = ""}};
	}
	unsigned n = 1;
	if (name->fcap_ver == ~0U) {
		f[n++] = {AUDIT_KEY(" cap_fe=? cap_fver=? cap_fp=? cap_fi=?"), AUDIT_TEXT_STR, {.str = ""}};
	} else {
		n += cap_fields(f + n, "cap_fp", &name->fcap.permitted);
		n += cap_fields(f + n, "cap_fi", &name->fcap.inheritable);
		f[n++] = {AUDIT_KEY(" cap_fe="), AUDIT_TEXT_INT, {.sval = int(name->fcap.fE)}};
		f[n++] = {AUDIT_KEY(" cap_fver="), AUDIT_TEXT_HEX, {.uval = name->fcap_ver}};
		f[n++] = {AUDIT_KEY(" cap_frootid="),
			  AUDIT_TEXT_INT,
			  {.sval = int(from_kuid(&init_user_ns, name->fcap.rootid))}};
	}
	audit_log_fields(ab, f, n);
}

// " obj=" and the object's context when it has an id; when the id has no
// context, none_key and, with numeric, the id stand for it, and the result
// is true: the event reports the failure once it is written.
bool audit_log_obj(struct audit_buffer *ab, u32 sid, const char *none_key, bool numeric)
{
	if (!sid)
		return false;
	char *ctx = nullptr;
	u32 len;
	if (security_secid_to_secctx(sid, &ctx, &len)) {
		if (numeric)
			audit_log_format(ab, "%s%u", none_key, sid);
		else
			audit_log_format(ab, "%s", none_key);
		return true;
	}
	audit_log_format(ab, " obj=%s", ctx);
	security_release_secctx(ctx, len);
	return false;
}

// True when the object's id could not be translated.
bool audit_log_name(struct audit_context *context, struct audit_names *n, const struct path *path, int record_num)
{
	struct audit_buffer *ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_PATH);
	if (!ab)
		return false;
	const struct audit_text_field item = {AUDIT_KEY("item="), AUDIT_TEXT_INT, {.sval = record_num}};
	audit_log_fields(ab, &item, 1);
	if (path) {
		audit_log_d_path(ab, " name=", path);
	} else if (n->name) {
		switch (n->name_len) {
		case AUDIT_NAME_FULL:
			audit_log_literal(ab, " name=");
			audit_log_untrustedstring(ab, n->name->name);
			break;
		case 0:
			// A relative name: the working directory stands for it.
			if (context->pwd.dentry && context->pwd.mnt)
				audit_log_d_path(ab, " name=", &context->pwd);
			else
				audit_log_literal(ab, " name=(null)");
			break;
		default:
			audit_log_literal(ab, " name=");
			audit_log_n_untrustedstring(ab, n->name->name, size_t(n->name_len));
		}
	} else {
		audit_log_literal(ab, " name=(null)");
	}
	if (n->ino != ~0UL) {
		const struct audit_text_field object[] = {
			{AUDIT_KEY(" inode="), AUDIT_TEXT_UINT, {.uval = n->ino}},
			{AUDIT_KEY(" dev="), AUDIT_TEXT_HEX2, {.uval = MAJOR(n->dev)}},
			{AUDIT_KEY(":"), AUDIT_TEXT_HEX2, {.uval = MINOR(n->dev)}},
			{AUDIT_KEY(" mode="), AUDIT_TEXT_OCT, {.uval = static_cast<unsigned short>(n->mode)}},
			{AUDIT_KEY(" ouid="), AUDIT_TEXT_UINT, {.uval = audit_init_uid(n->uid)}},
			{AUDIT_KEY(" ogid="), AUDIT_TEXT_UINT, {.uval = audit_init_gid(n->gid)}},
			{AUDIT_KEY(" rdev="), AUDIT_TEXT_HEX2, {.uval = MAJOR(n->rdev)}},
			{AUDIT_KEY(":"), AUDIT_TEXT_HEX2, {.uval = MINOR(n->rdev)}},
		};
		audit_log_fields(ab, object, sizeof object / sizeof object[0]);
	}
	bool failed = audit_log_obj(ab, n->osid, " osid=", true);
	audit_log_type_and_fcaps(ab, n);
	audit_log_end(ab);
	return failed;
}

// True when the target's id could not be translated.
bool audit_log_pid_context(struct audit_context *context, pid_t pid, u32 auid, kuid_t uid, unsigned int sessionid,
			   u32 sid, const char *comm)
{
	struct audit_buffer *ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_OBJ_PID);
	if (!ab)
		return false;
	audit_log_format(ab, "opid=%d oauid=%d ouid=%d oses=%d", pid, int(auid), int(from_kuid(&init_user_ns, uid)),
			 int(sessionid));
	bool failed = audit_log_obj(ab, sid, " obj=(none)", false);
	audit_log_literal(ab, " ocomm=");
	audit_log_untrustedstring(ab, comm);
	audit_log_end(ab);
	return failed;
}

void audit_log_proctitle(struct audit_context *context)
{
	struct audit_buffer *ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_PROCTITLE);
	if (!ab)
		return;
	audit_log_literal(ab, "proctitle=");
	if (!context->proctitle.value) {
		char *buf = static_cast<char *>(kmalloc(AUDIT_PROCTITLE_LEN, GFP_KERNEL));
		int res = buf ? get_cmdline(current, buf, AUDIT_PROCTITLE_LEN) : 0;
		// Trailing bytes that do not print are not part of the title.
		while (res > 0 && !(buf[res - 1] > 0x20 && buf[res - 1] < 0x7f))
			res--;
		if (res <= 0) {
			kfree(buf);
			audit_log_untrustedstring(ab, "(null)");
			audit_log_end(ab);
			return;
		}
		context->proctitle.value = buf;
		context->proctitle.len = res;
	}
	audit_log_n_untrustedstring(ab, context->proctitle.value, size_t(context->proctitle.len));
	audit_log_end(ab);
}

constexpr size_t MAX_EXECVE_AUDIT_LEN = 7500;

// The arguments of an exec, read back from the new program's argument
// area: each whole when it fits the record's budget, else in numbered
// pieces (hexadecimal when it needed more than one read), over as many
// records as it takes.
void audit_log_execve_info(struct audit_context *context, struct audit_buffer **ab)
{
	char *buf_head = static_cast<char *>(kmalloc(MAX_EXECVE_AUDIT_LEN + 1, GFP_KERNEL));
	if (!buf_head) {
		audit_panic("out of memory for argv string");
		return;
	}
	audit_log_format(*ab, "argc=%d", context->execve.argc);
	long len_rem = long(MAX_EXECVE_AUDIT_LEN);
	unsigned long p = current->mm->arg_start;
	constexpr long label_room = 96;

	for (int arg = 0; arg < context->execve.argc; arg++) {
		long len_full = strnlen_user(user_ptr<const char>(p), 131072) - 1;
		long len_tmp = strncpy_from_user(buf_head, user_ptr<const char>(p), long(MAX_EXECVE_AUDIT_LEN));
		if (len_tmp < 0) {
			// The argument area went away under us: the task cannot go on.
			send_sig(SIGKILL, current, 0);
			break;
		}
		bool spans = len_tmp == long(MAX_EXECVE_AUDIT_LEN);
		bool encode = spans || audit_string_contains_control(buf_head, size_t(len_tmp));
		if (spans)
			len_full *= 2;
		else if (len_full < long(MAX_EXECVE_AUDIT_LEN))
			len_full = encode ? len_tmp * 2 : len_tmp;
		unsigned long read = unsigned(len_tmp);
		bool more = spans;
		const char *buf = buf_head;
		long len_buf = len_tmp;
		unsigned int iter = 0;
		bool first = true;
		while (first || len_buf > 0) {
			first = false;
			if (len_rem < label_room + 8) {
				audit_log_end(*ab);
				*ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_EXECVE);
				if (!*ab)
					goto out;
				len_rem = long(MAX_EXECVE_AUDIT_LEN);
			}
			char abuf[label_room];
			int len_abuf;
			if (spans || iter > 0 || len_full + label_room > len_rem) {
				len_abuf = 0;
				if (iter == 0)
					len_abuf = snprintf(abuf, sizeof abuf, " a%d_len=%lu", arg,
							    (unsigned long)len_full);
				len_abuf += snprintf(abuf + len_abuf, sizeof abuf - size_t(len_abuf), " a%d[%u]=", arg,
						     iter++);
			} else {
				len_abuf = snprintf(abuf, sizeof abuf, " a%d=", arg);
			}
			audit_log_format(*ab, "%s", abuf);
			len_rem -= len_abuf;
			long n;
			if (encode) {
				n = len_rem / 2 < len_buf ? len_rem / 2 : len_buf;
				audit_log_n_hex(*ab, reinterpret_cast<const unsigned char *>(buf), size_t(n));
				len_rem -= n * 2;
			} else {
				n = len_rem - 2 < len_buf ? len_rem - 2 : len_buf;
				audit_log_n_string(*ab, buf, size_t(n));
				len_rem -= n + 2;
			}
			buf += n;
			len_buf -= n;
			if (len_buf == 0 && more) {
				// The next read of the same argument.
				len_tmp = strncpy_from_user(buf_head, user_ptr<const char>(p + read),
							    long(MAX_EXECVE_AUDIT_LEN));
				if (len_tmp < 0) {
					send_sig(SIGKILL, current, 0);
					goto out;
				}
				more = len_tmp == long(MAX_EXECVE_AUDIT_LEN);
				read += unsigned(len_tmp);
				buf = buf_head;
				len_buf = len_tmp;
			}
		}
		p += read + 1;
	}
out:
	kfree(buf_head);
}

// A time change: one record per NTP value that changed (the first in the
// record already open), then the injected offset in the record still open
// or in a new one.
void audit_log_time(struct audit_context *context, struct audit_buffer **ab)
{
	static const char *const ntp_name[AUDIT_NTP_NVALS] = {"offset", "freq", "status", "tai", "tick", "adjust"};
	if (context->type == AUDIT_REC_TIME_ADJNTPVAL) {
		const struct audit_ntp_val *v = context->time.ntp_data.vals;
		for (int i = 0; i < AUDIT_NTP_NVALS; i++) {
			if (v[i].newval == v[i].oldval)
				continue;
			if (!*ab) {
				*ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_TIME_ADJNTPVAL);
				if (!*ab)
					return;
			}
			audit_log_format(*ab, "op=%s old=%lli new=%lli", ntp_name[i], v[i].oldval, v[i].newval);
			audit_log_end(*ab);
			*ab = nullptr;
		}
	}
	const struct timespec64 *tk = &context->time.tk_injoffset;
	if (tk->tv_sec || tk->tv_nsec) {
		if (!*ab) {
			*ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_TIME_INJOFFSET);
			if (!*ab)
				return;
		}
		audit_log_format(*ab, "sec=%lli nsec=%li", (long long)tk->tv_sec, long(tk->tv_nsec));
		audit_log_end(*ab);
		*ab = nullptr;
	}
}

// True when the IPC object's id could not be translated.
bool show_special(struct audit_context *context)
{
	bool failed = false;
	struct audit_buffer *ab = audit_log_start(context, GFP_KERNEL, context->type);
	if (!ab)
		return false;
	switch (context->type) {
	case AUDIT_REC_SOCKETCALL:
		audit_log_format(ab, "nargs=%d", context->socketcall.nargs);
		for (int i = 0; i < context->socketcall.nargs; i++)
			audit_log_format(ab, " a%d=%lx", i, (unsigned long)context->socketcall.args[i]);
		break;
	case AUDIT_REC_IPC:
		audit_log_format(ab, "ouid=%u ogid=%u mode=%#ho", from_kuid(&init_user_ns, context->ipc.uid),
				 from_kgid(&init_user_ns, context->ipc.gid), (unsigned short)context->ipc.mode);
		failed = audit_log_obj(ab, context->ipc.osid, " osid=", true);
		if (context->ipc.has_perm) {
			audit_log_end(ab);
			ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_IPC_SET_PERM);
			if (!ab)
				return failed;
			audit_log_format(ab, "qbytes=%lx ouid=%u ogid=%u mode=%#ho", context->ipc.qbytes,
					 context->ipc.perm_uid, context->ipc.perm_gid,
					 (unsigned short)context->ipc.perm_mode);
		}
		break;
	case AUDIT_REC_MQ_OPEN:
		audit_log_format(ab, "oflag=0x%x mode=%#ho mq_flags=0x%lx mq_maxmsg=%ld mq_msgsize=%ld mq_curmsgs=%ld",
				 context->mq_open.oflag, (unsigned short)context->mq_open.mode,
				 long(context->mq_open.attr.mq_flags), long(context->mq_open.attr.mq_maxmsg),
				 long(context->mq_open.attr.mq_msgsize), long(context->mq_open.attr.mq_curmsgs));
		break;
	case AUDIT_REC_MQ_SENDRECV:
		audit_log_format(ab, "mqdes=%d msg_len=%ld msg_prio=%u abs_timeout_sec=%lld abs_timeout_nsec=%ld",
				 context->mq_sendrecv.mqdes, long(context->mq_sendrecv.msg_len),
				 context->mq_sendrecv.msg_prio, (long long)context->mq_sendrecv.abs_timeout.tv_sec,
				 long(context->mq_sendrecv.abs_timeout.tv_nsec));
		break;
	case AUDIT_REC_MQ_NOTIFY:
		audit_log_format(ab, "mqdes=%d sigev_signo=%d", context->mq_notify.mqdes,
				 context->mq_notify.sigev_signo);
		break;
	case AUDIT_REC_MQ_GETSETATTR: {
		const struct mq_attr *attr = &context->mq_getsetattr.mqstat;
		audit_log_format(ab, "mqdes=%d mq_flags=0x%lx mq_maxmsg=%ld mq_msgsize=%ld mq_curmsgs=%ld ",
				 context->mq_getsetattr.mqdes, long(attr->mq_flags), long(attr->mq_maxmsg),
				 long(attr->mq_msgsize), long(attr->mq_curmsgs));
		break;
	}
	case AUDIT_REC_CAPSET:
		audit_log_format(ab, "pid=%d", context->capset.pid);
		audit_log_cap(ab, "cap_pi", &context->capset.cap.inheritable);
		audit_log_cap(ab, "cap_pp", &context->capset.cap.permitted);
		audit_log_cap(ab, "cap_pe", &context->capset.cap.effective);
		audit_log_cap(ab, "cap_pa", &context->capset.cap.ambient);
		break;
	case AUDIT_REC_MMAP:
		audit_log_format(ab, "fd=%d flags=0x%x", context->mmap.fd, context->mmap.flags);
		break;
	case AUDIT_REC_EXECVE:
		audit_log_execve_info(context, &ab);
		break;
	case AUDIT_REC_KERN_MODULE:
		audit_log_literal(ab, "name=");
		if (context->module.name)
			audit_log_untrustedstring(ab, context->module.name);
		else
			audit_log_literal(ab, "(null)");
		break;
	case AUDIT_REC_TIME_INJOFFSET:
	case AUDIT_REC_TIME_ADJNTPVAL:
		audit_log_time(context, &ab);
		break;
	}
	audit_log_end(ab);
	return failed;
}

} // namespace

extern "C" {

void audit_log_cap(struct audit_buffer *ab, const char *prefix, const kernel_cap_t *cap)
{
	struct audit_text_field f[3];
	audit_log_fields(ab, f, cap_fields(f, prefix, cap));
}

void audit_log_task(struct audit_buffer *ab)
{
	const struct cred *cred = current_cred();
	audit_log_format(ab, "auid=%u uid=%u gid=%u ses=%u", audit_get_loginuid(current),
			 from_kuid(&init_user_ns, cred->uid), from_kgid(&init_user_ns, cred->gid),
			 audit_get_sessionid(current));
	audit_log_task_context(ab);
	audit_log_format(ab, " pid=%d comm=", audit_tgid_nr(current));
	audit_log_untrustedstring(ab, current->comm);
	audit_log_d_path_exe(ab, current->mm);
}

void audit_log_exit(void)
{
	struct audit_context *context = audit_context();
	context->personality = current->personality;

	struct audit_buffer *ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_SYSCALL);
	if (!ab)
		return;
	struct audit_text_field call[10];
	unsigned nf = 0;
	call[nf++] = {AUDIT_KEY("arch="), AUDIT_TEXT_HEX, {.uval = u32(context->arch)}};
	call[nf++] = {AUDIT_KEY(" syscall="), AUDIT_TEXT_INT, {.sval = int(context->major)}};
	if (context->personality)
		call[nf++] = {
			AUDIT_KEY(" per="), AUDIT_TEXT_HEX, {.uval = static_cast<unsigned long>(context->personality)}};
	if (context->return_valid != AUDITSC_INVALID) {
		call[nf++] = {AUDIT_KEY(" success="),
			      AUDIT_TEXT_STR,
			      {.str = context->return_valid == AUDITSC_SUCCESS ? "yes" : "no"}};
		call[nf++] = {AUDIT_KEY(" exit="), AUDIT_TEXT_INT, {.sval = long(context->return_code)}};
	}
	static const char *const args[] = {" a0=", " a1=", " a2=", " a3="};
	for (unsigned i = 0; i < 4; i++)
		call[nf++] = {args[i], 4, AUDIT_TEXT_HEX, {.uval = static_cast<unsigned long>(context->argv[i])}};
	call[nf++] = {AUDIT_KEY(" items="), AUDIT_TEXT_INT, {.sval = int(context->name_count)}};
	audit_log_fields(ab, call, nf);
	audit_log_task_info(ab);
	audit_log_key(ab, context->filterkey);
	audit_log_end(ab);

	for (struct audit_aux_data *aux = context->aux; aux; aux = aux->next) {
		ab = audit_log_start(context, GFP_KERNEL, aux->type);
		if (!ab)
			continue;
		if (aux->type == AUDIT_REC_EXEC_FCAPS) {
			auto *axs = reinterpret_cast<struct audit_aux_data_bprm_fcaps *>(aux);
			audit_log_format(ab, "fver=%x", axs->fcap_ver);
			audit_log_cap(ab, "fp", &axs->fcap.permitted);
			audit_log_cap(ab, "fi", &axs->fcap.inheritable);
			audit_log_format(ab, " fe=%d", axs->fcap.fE);
			audit_log_cap(ab, "old_pp", &axs->old_pcap.permitted);
			audit_log_cap(ab, "old_pi", &axs->old_pcap.inheritable);
			audit_log_cap(ab, "old_pe", &axs->old_pcap.effective);
			audit_log_cap(ab, "old_pa", &axs->old_pcap.ambient);
			audit_log_cap(ab, "pp", &axs->new_pcap.permitted);
			audit_log_cap(ab, "pi", &axs->new_pcap.inheritable);
			audit_log_cap(ab, "pe", &axs->new_pcap.effective);
			audit_log_cap(ab, "pa", &axs->new_pcap.ambient);
			audit_log_format(ab, " frootid=%d", int(from_kuid(&init_user_ns, axs->fcap.rootid)));
		}
		audit_log_end(ab);
	}

	// An object whose id has no context is reported once, at the end.
	bool untranslated = false;
	if (context->type)
		untranslated |= show_special(context);

	if (context->fds[0] >= 0) {
		ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_FD_PAIR);
		if (ab) {
			audit_log_format(ab, "fd0=%d fd1=%d", context->fds[0], context->fds[1]);
			audit_log_end(ab);
		}
	}

	if (context->sockaddr_len) {
		ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_SOCKADDR);
		if (ab) {
			audit_log_literal(ab, "saddr=");
			audit_log_n_hex(ab, reinterpret_cast<const unsigned char *>(context->sockaddr),
					context->sockaddr_len);
			audit_log_end(ab);
		}
	}

	for (struct audit_aux_data *aux = context->aux_pids; aux; aux = aux->next) {
		auto *axs = reinterpret_cast<struct audit_aux_data_pids *>(aux);
		for (int i = 0; i < axs->pid_count; i++)
			untranslated |= audit_log_pid_context(context, axs->target_pid[i], axs->target_auid[i],
							      axs->target_uid[i], axs->target_sessionid[i],
							      axs->target_sid[i], axs->target_comm[i]);
	}
	if (context->target_pid)
		untranslated |=
			audit_log_pid_context(context, context->target_pid, context->target_auid, context->target_uid,
					      context->target_sessionid, context->target_sid, context->target_comm);

	if (context->pwd.dentry && context->pwd.mnt) {
		ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_CWD);
		if (ab) {
			audit_log_d_path(ab, "cwd=", &context->pwd);
			audit_log_end(ab);
		}
	}

	int i = 0;
	struct audit_names *n;
	list_for_each_entry(n, &context->names_list, list) {
		if (n->hidden)
			continue;
		untranslated |= audit_log_name(context, n, nullptr, i++);
	}

	if (!context->dummy)
		audit_log_proctitle(context);

	ab = audit_log_start(context, GFP_KERNEL, AUDIT_REC_END_OF_EVENT);
	if (ab)
		audit_log_end(ab);
	if (untranslated)
		audit_panic("error converting sid to string");
}

void __audit_log_nfcfg(const char *name, u8 af, unsigned int nentries, int op, gfp_t gfp)
{
	static const char *const nfcfg_op[] = {"xt_register",
					       "xt_replace",
					       "xt_unregister",
					       "nft_register_table",
					       "nft_unregister_table",
					       "nft_register_chain",
					       "nft_unregister_chain",
					       "nft_register_rule",
					       "nft_unregister_rule",
					       "nft_register_set",
					       "nft_unregister_set",
					       "nft_register_setelem",
					       "nft_unregister_setelem",
					       "nft_register_gen",
					       "nft_register_obj",
					       "nft_unregister_obj",
					       "nft_reset_obj",
					       "nft_register_flowtable",
					       "nft_unregister_flowtable",
					       "nft_invalid"};
	// An operation outside the table is shown as the invalid one.
	if (op < 0 || op >= int(ARRAY_SIZE(nfcfg_op)))
		op = int(ARRAY_SIZE(nfcfg_op)) - 1;
	struct audit_buffer *ab = audit_log_start(audit_context(), gfp, AUDIT_REC_NETFILTER_CFG);
	if (!ab)
		return;
	audit_log_format(ab, "table=%s family=%u entries=%u op=%s", name, af, nentries, nfcfg_op[op]);
	audit_log_format(ab, " pid=%u", unsigned(task_pid_nr(current)));
	audit_log_task_context(ab);
	audit_log_literal(ab, " comm=");
	audit_log_untrustedstring(ab, current->comm);
	audit_log_end(ab);
}

void audit_core_dumps(long signr)
{
	if (!audit_enabled || signr == SIGQUIT)
		return;
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_KERNEL, AUDIT_REC_ANOM_ABEND);
	if (unlikely(!ab))
		return;
	audit_log_task(ab);
	audit_log_format(ab, " sig=%ld res=1", signr);
	audit_log_end(ab);
}

void audit_seccomp(unsigned long syscall, long signr, int code)
{
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_KERNEL, AUDIT_REC_SECCOMP);
	if (unlikely(!ab))
		return;
	audit_log_task(ab);
	audit_log_format(ab, " sig=%ld arch=%x syscall=%ld compat=%d ip=0x%lx code=0x%x", signr, AUDIT_ARCH_ARM_LE,
			 long(syscall), 0, instruction_pointer(task_pt_regs(current)), unsigned(code));
	audit_log_end(ab);
}

void audit_seccomp_actions_logged(const char *names, const char *old_names, int res)
{
	if (!audit_enabled)
		return;
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_KERNEL, AUDIT_REC_CONFIG_CHANGE);
	if (unlikely(!ab))
		return;
	audit_log_format(ab, "op=seccomp-logging actions=%s old-actions=%s res=%d", names, old_names, res);
	audit_log_end(ab);
}

void audit_log_path_denied(int type, const char *operation)
{
	if (!audit_enabled || audit_dummy_context())
		return;
	struct audit_buffer *ab = audit_log_start(audit_context(), GFP_KERNEL, type);
	if (unlikely(!ab))
		return;
	audit_log_format(ab, "op=%s", operation);
	audit_log_task_info(ab);
	audit_log_format(ab, " res=0");
	audit_log_end(ab);
}

} // extern "C"
