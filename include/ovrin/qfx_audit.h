// Audit records of security decisions: the object a module decided on,
// written with the current task as one record of type 1400.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/security.h>
#include <ovrin/types.h>

struct audit_buffer;
struct dentry;
struct file;
struct inode;
struct path;
struct sk_buff;
struct sock;
struct task_struct;

// The kinds of object (common_audit_data.type).
#define QFX_AUDIT_DATA_PATH 1
#define QFX_AUDIT_DATA_NET 2
#define QFX_AUDIT_DATA_CAP 3
#define QFX_AUDIT_DATA_IPC 4
#define QFX_AUDIT_DATA_TASK 5
#define QFX_AUDIT_DATA_KEY 6
#define QFX_AUDIT_DATA_NONE 7
#define QFX_AUDIT_DATA_KMOD 8
#define QFX_AUDIT_DATA_INODE 9
#define QFX_AUDIT_DATA_DENTRY 10
#define QFX_AUDIT_DATA_IOCTL_OP 11
#define QFX_AUDIT_DATA_FILE 12
#define QFX_AUDIT_DATA_IBPKEY 13
#define QFX_AUDIT_DATA_IBENDPORT 14
#define QFX_AUDIT_DATA_LOCKDOWN 15

// A network object: an interface, a socket, and a packet's addresses
// (network order) of the family given.
struct qfx_network_audit {
	int netif;
	const struct sock *sk;
	u16 family;
	__be16 dport;
	__be16 sport;
	union {
		struct {
			__be32 daddr;
			__be32 saddr;
		} v4;
		struct {
			u8 daddr[16];
			u8 saddr[16];
		} v6;
	} fam;
};

struct qfx_ioctlop_audit {
	struct path *path;
	u16 cmd;
};

// An InfiniBand partition key and its subnet prefix (as the fabric
// gives it: its bytes are the first half of an IPv6-style address), and
// an end port by device name and number.
struct qfx_ibpkey_audit {
	u64 subnet_prefix;
	u16 pkey;
};

struct qfx_ibendport_audit {
	const char *dev_name;
	u8 port;
};

struct common_audit_data {
	char type;
	union {
		const struct path *path;
		struct dentry *dentry;
		struct inode *inode;
		struct qfx_network_audit *net;
		int cap;
		int ipc_id;
		struct task_struct *tsk;
		struct {
			s32 key;
			const char *key_desc;
		} key_struct;
		const char *kmod_name;
		struct qfx_ioctlop_audit *op;
		struct file *file;
		struct qfx_ibpkey_audit *ibpkey;
		struct qfx_ibendport_audit *ibendport;
		int reason;
	} u;
	union {
		void *apparmor_audit_data;
	};
};

__BEGIN_DECLS
// The names of the lockdown reasons, by enum lockdown_reason.
extern const char *const lockdown_reasons[LOCKDOWN_CONFIDENTIALITY_MAX + 1];
// Writes one record of a decision (nothing for a null record); the
// callbacks, when given, add the module's own fields before and after.
void common_qfx_audit(struct common_audit_data *a, void (*pre_audit)(struct audit_buffer *, void *),
		      void (*post_audit)(struct audit_buffer *, void *));
// Fill the record's network part (which must be set) from a packet: the
// addresses, the transport protocol through proto (when given) and the
// ports of TCP, UDP, DCCP and SCTP.  0, or -EINVAL for a packet without
// a whole network header or of another protocol.
int ipv4_skb_to_auditdata(struct sk_buff *skb, struct common_audit_data *ad, u8 *proto);
int ipv6_skb_to_auditdata(struct sk_buff *skb, struct common_audit_data *ad, u8 *proto);
__END_DECLS
