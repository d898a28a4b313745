// Audit records of security decisions: " pid=%d comm=" for the current
// task, then the object the module decided on in its fixed text form.
#include <ovrin/af_unix.h>
#include <ovrin/audit.h>
#include <ovrin/byteorder.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/inet_sock.h>
#include <ovrin/netdevice.h>
#include <ovrin/gfp.h>
#include <ovrin/preempt.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/string.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>

extern "C" const char *const lockdown_reasons[LOCKDOWN_CONFIDENTIALITY_MAX + 1] = {
	"none",
	"unsigned module loading",
	"/dev/mem,kmem,port",
	"/dev/efi_test access",
	"kexec of unsigned images",
	"hibernation",
	"direct PCI access",
	"raw io port access",
	"raw MSR access",
	"modifying ACPI tables",
	"direct PCMCIA CIS storage",
	"reconfiguration of serial port IO",
	"unsafe module parameters",
	"unsafe mmio",
	"debugfs access",
	"xmon write access",
	"use of bpf to write user RAM",
	"use of kgdb/kdb to write kernel RAM",
	"integrity",
	"/proc/kcore access",
	"use of kprobes",
	"use of bpf to read kernel RAM",
	"use of kgdb/kdb to read kernel RAM",
	"unsafe use of perf",
	"use of tracefs",
	"xmon read and write access",
	"confidentiality",
};

namespace {

void log_dev_ino(struct audit_buffer *ab, struct inode *inode)
{
	if (!inode)
		return;
	audit_log_format(ab, " dev=");
	audit_log_untrustedstring(ab, inode->i_sb ? inode->i_sb->s_id : "");
	audit_log_format(ab, " ino=%lu", inode->i_ino);
}

void log_name(struct audit_buffer *ab, const struct dentry *dentry)
{
	audit_log_format(ab, " name=");
	audit_log_n_untrustedstring(ab, reinterpret_cast<const char *>(dentry->d_name.name), dentry->d_name.len);
}

void log_ipv4(struct audit_buffer *ab, __be32 addr, __be16 port, const char *name_addr, const char *name_port)
{
	if (addr)
		audit_log_format(ab, " %s=%pI4", name_addr, &addr);
	if (port)
		audit_log_format(ab, " %s=%d", name_port, ntohs(port));
}

// A UNIX socket's name: its path, or an abstract name (as text unless it
// starts with a NUL, then in hexadecimal).
void log_unix(struct audit_buffer *ab, const struct sock *sk)
{
	const struct unix_sock *u = unix_sk(sk);
	const struct unix_address *addr = READ_ONCE(u->addr);
	if (!addr)
		return;
	if (u->path.dentry) {
		audit_log_d_path(ab, " path=", &u->path);
		return;
	}
	const char *name = addr->name->sun_path;
	size_t len = size_t(addr->len) - sizeof(short);
	audit_log_format(ab, " path=");
	if (name[0])
		audit_log_n_untrustedstring(ab, name, len);
	else
		audit_log_n_hex(ab, reinterpret_cast<const unsigned char *>(name), len);
}

void log_net(struct audit_buffer *ab, const struct qfx_network_audit *net)
{
	if (net->sk) {
		const struct sock *sk = net->sk;
		switch (sk->sk_family) {
		case AF_INET: {
			const struct inet_sock *inet = inet_sk(sk);
			log_ipv4(ab, inet->inet_rcv_saddr, inet->inet_sport, "laddr", "lport");
			log_ipv4(ab, inet->inet_daddr, inet->inet_dport, "faddr", "fport");
			break;
		}
		case AF_UNIX:
			log_unix(ab, sk);
			break;
		default:
			// No other family of this system has addresses to show.
			break;
		}
	}
	if (net->family == AF_INET) {
		log_ipv4(ab, net->fam.v4.saddr, net->sport, "saddr", "src");
		log_ipv4(ab, net->fam.v4.daddr, net->dport, "daddr", "dest");
	}
	if (net->netif > 0) {
		struct net_device *dev = dev_get_by_index(&init_net, net->netif);
		if (dev) {
			audit_log_format(ab, " netif=%s", dev->name);
			dev_put(dev);
		}
	}
}

void dump_common_audit_data(struct audit_buffer *ab, struct common_audit_data *a)
{
	char comm[sizeof(current->comm)];
	audit_log_format(ab, " pid=%d comm=", current->tgid);
	audit_log_untrustedstring(ab, __get_task_comm(comm, sizeof(comm), current));

	switch (a->type) {
	case QFX_AUDIT_DATA_NONE:
		return;
	case QFX_AUDIT_DATA_IPC:
		audit_log_format(ab, " key=%d ", a->u.ipc_id);
		break;
	case QFX_AUDIT_DATA_CAP:
		audit_log_format(ab, " capability=%d ", a->u.cap);
		break;
	case QFX_AUDIT_DATA_PATH:
		audit_log_d_path(ab, " path=", a->u.path);
		log_dev_ino(ab, d_inode(a->u.path->dentry));
		break;
	case QFX_AUDIT_DATA_FILE:
		audit_log_d_path(ab, " path=", &a->u.file->f_path);
		log_dev_ino(ab, file_inode(a->u.file));
		break;
	case QFX_AUDIT_DATA_IOCTL_OP:
		audit_log_d_path(ab, " path=", a->u.op->path);
		log_dev_ino(ab, d_inode(a->u.op->path->dentry));
		audit_log_format(ab, " ioctlcmd=0x%hx", a->u.op->cmd);
		break;
	case QFX_AUDIT_DATA_DENTRY:
		log_name(ab, a->u.dentry);
		log_dev_ino(ab, d_inode(a->u.dentry));
		break;
	case QFX_AUDIT_DATA_INODE: {
		struct dentry *dentry = d_find_alias(a->u.inode);
		if (dentry) {
			log_name(ab, dentry);
			dput(dentry);
		}
		log_dev_ino(ab, a->u.inode);
		break;
	}
	case QFX_AUDIT_DATA_TASK: {
		struct task_struct *tsk = a->u.tsk;
		if (tsk) {
			pid_t pid = tsk->tgid;
			if (pid) {
				audit_log_format(ab, " opid=%d ocomm=", pid);
				audit_log_untrustedstring(ab, __get_task_comm(comm, sizeof(comm), tsk));
			}
		}
		break;
	}
	case QFX_AUDIT_DATA_KEY:
		audit_log_format(ab, " key_serial=%u", unsigned(a->u.key_struct.key));
		if (a->u.key_struct.key_desc) {
			audit_log_format(ab, " key_desc=");
			audit_log_untrustedstring(ab, a->u.key_struct.key_desc);
		}
		break;
	case QFX_AUDIT_DATA_KMOD:
		audit_log_format(ab, " kmod=");
		audit_log_untrustedstring(ab, a->u.kmod_name);
		break;
	case QFX_AUDIT_DATA_LOCKDOWN:
		if (a->u.reason >= 0 && a->u.reason <= LOCKDOWN_CONFIDENTIALITY_MAX)
			audit_log_format(ab, " lockdown_reason=\"%s\"", lockdown_reasons[a->u.reason]);
		break;
	case QFX_AUDIT_DATA_NET:
		if (a->u.net)
			log_net(ab, a->u.net);
		break;
	case QFX_AUDIT_DATA_IBPKEY: {
		u8 prefix[16] = {};
		memcpy(prefix, &a->u.ibpkey->subnet_prefix, sizeof(a->u.ibpkey->subnet_prefix));
		audit_log_format(ab, " pkey=0x%x subnet_prefix=%pI6c", a->u.ibpkey->pkey, prefix);
		break;
	}
	case QFX_AUDIT_DATA_IBENDPORT:
		audit_log_format(ab, " device=%s port_num=%u", a->u.ibendport->dev_name, a->u.ibendport->port);
		break;
	default:
		break;
	}
}

} // namespace

extern "C" void common_qfx_audit(struct common_audit_data *a, void (*pre_audit)(struct audit_buffer *, void *),
				 void (*post_audit)(struct audit_buffer *, void *))
{
	if (!a)
		return;
	// A decision made for a packet in an interrupt belongs to no call of
	// the task it interrupted.
	struct audit_context *ctx = in_task() ? audit_context() : nullptr;
	struct audit_buffer *ab = audit_log_start(ctx, GFP_ATOMIC | __GFP_NOWARN, AUDIT_REC_QFX);
	if (!ab)
		return;
	if (pre_audit)
		pre_audit(ab, a);
	dump_common_audit_data(ab, a);
	if (post_audit)
		post_audit(ab, a);
	audit_log_end(ab);
}
