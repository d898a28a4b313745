// Netfilter's packet logging: loggers (modules) registered per family
// and type, the one each namespace selected per family, and a line
// buffer for loggers that never fails to open.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct net;
struct sk_buff;
struct net_device;
struct module;

enum nf_log_type { NF_LOG_TYPE_LOG = 0, NF_LOG_TYPE_ULOG, NF_LOG_TYPE_MAX };

#define NF_LOG_PREFIXLEN 128
#define NFLOGGER_NAME_LEN 64

// What the caller of a log request asks of the logger type.
struct nf_loginfo {
	u8 type;
	union {
		struct {
			u32 copy_len;
			u16 group;
			u16 qthreshold;
			u16 flags;
		} ulog;
		struct {
			u8 level;
			u8 logflags;
		} log;
	} u;
};

typedef void nf_logfn(struct net *net, u8 pf, unsigned int hooknum, const struct sk_buff *skb,
		      const struct net_device *in, const struct net_device *out, const struct nf_loginfo *li,
		      const char *prefix);

// A logger (registered by its module, not copied).
struct nf_logger {
	const char *name;
	enum nf_log_type type;
	nf_logfn *logfn;
	struct module *me;
};

// A line being built: S_SIZE characters and the NUL.
#define NF_LOG_BUF_SIZE 1024
struct nf_log_buf {
	u32 count;
	char buf[NF_LOG_BUF_SIZE - sizeof(u32)];
};
#define NF_LOG_S_SIZE (NF_LOG_BUF_SIZE - sizeof(u32) - 1)

__BEGIN_DECLS

extern int sysctl_nf_log_all_netns;

// Family 0 registers for every family: 0, -EINVAL, -EEXIST.
int nf_log_register(u8 pf, struct nf_logger *logger);
void nf_log_unregister(struct nf_logger *logger);
// Selects logger for a family of the namespace when it has none: 0, or
// -EOPNOTSUPP for family 0 or one past the last.
int nf_log_set(struct net *net, u8 pf, const struct nf_logger *logger);
void nf_log_unset(struct net *net, const struct nf_logger *logger);
// Selects a logger registered under that name: 0, -EINVAL, -ENOENT.
int nf_log_bind_pf(struct net *net, u8 pf, const struct nf_logger *logger);
void nf_log_unbind_pf(struct net *net, u8 pf);
// A reference on the module of the family's logger of that type (loaded
// on demand as "nf-logger-<family>-<type>"): 0 or -ENOENT.
int nf_logger_find_get(int pf, enum nf_log_type type);
void nf_logger_put(int pf, enum nf_log_type type);
void nf_logger_request_module(int pf, enum nf_log_type type);

__printf(8, 9) void nf_log_packet(struct net *net, u8 pf, unsigned int hooknum, const struct sk_buff *skb,
				  const struct net_device *in, const struct net_device *out,
				  const struct nf_loginfo *li, const char *fmt, ...);
__printf(8, 9) void nf_log_trace(struct net *net, u8 pf, unsigned int hooknum, const struct sk_buff *skb,
				 const struct net_device *in, const struct net_device *out, const struct nf_loginfo *li,
				 const char *fmt, ...);

struct nf_log_buf *nf_log_buf_open(void);
// 0, or -1 when the text did not fit (it is cut; later text is not
// added).
__printf(2, 3) int nf_log_buf_add(struct nf_log_buf *m, const char *f, ...);
void nf_log_buf_close(struct nf_log_buf *m);

// The core's per-namespace file and settings (from netfilter_init).
int netfilter_log_init(void);

__END_DECLS
