// What every part of AppArmor shares: the settings, counted strings, the
// name head of namespaces and profiles, fully qualified names, and the
// AppArmor fields of an audit record.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kref.h>
#include <ovrin/list.h>
#include <ovrin/printk.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/slab.h>
#include <ovrin/types.h>

struct aa_label;
struct aa_profile;
struct audit_buffer;

// Profile modes.
enum profile_mode {
	APPARMOR_ENFORCE = 0,
	APPARMOR_COMPLAIN = 1,
	APPARMOR_KILL = 2,
	APPARMOR_UNCONFINED = 3,
};

// Audit modes.
enum audit_mode {
	AUDIT_NORMAL = 0,
	AUDIT_QUIET_DENIED = 1,
	AUDIT_QUIET = 2,
	AUDIT_NOQUIET = 3,
	AUDIT_ALL = 4,
};

// Record types.
enum audit_type {
	AUDIT_APPARMOR_AUDIT = 0,
	AUDIT_APPARMOR_ALLOWED = 1,
	AUDIT_APPARMOR_DENIED = 2,
	AUDIT_APPARMOR_HINT = 3,
	AUDIT_APPARMOR_STATUS = 4,
	AUDIT_APPARMOR_ERROR = 5,
	AUDIT_APPARMOR_KILL = 6,
	AUDIT_APPARMOR_AUTO = 7,
};

// What one record carries besides the common object.
struct apparmor_audit_data {
	int error;
	int type;
	const char *op;
	struct aa_label *label;
	const char *name;
	const char *info;
	u32 request;
	u32 denied;
	union {
		struct {
			struct aa_label *peer;
			union {
				struct {
					const char *target;
					u32 ouid;
				} fs;
				struct {
					int rlim;
					unsigned long max;
				} rlim;
				struct {
					int signal;
					int unmappedsig;
				};
				struct {
					int family;
					int type;
					int protocol;
				} net;
			};
		};
		struct {
			struct aa_profile *profile;
			const char *ns;
			long pos;
		} iface;
		struct {
			const char *src_name;
			const char *type;
			const char *trans;
			const char *data;
			unsigned long flags;
		} mnt;
	};
};

// The name head shared by namespaces and profiles: name points into hname
// after its last "//".
struct aa_policy {
	const char *name;
	char *hname;
	struct list_head list;
	struct list_head profiles;
};

// A counted string: the count sits right before the characters handed out.
struct counted_str {
	struct kref count;
	char name[];
};

__BEGIN_DECLS
extern bool aa_g_audit_header;
extern bool aa_g_debug;
extern bool aa_g_hash_policy;
extern int aa_g_audit;
extern int aa_g_profile_mode;
extern int aa_g_rawdata_compression_level;
extern const char *const aa_audit_type[];
extern const char *const audit_mode_names[];
extern const char *const aa_profile_mode_names[];

char *aa_str_alloc(int size, gfp_t gfp);
void aa_str_kref(struct kref *kref);
const char *skipn_spaces(const char *str, size_t n);
char *aa_split_fqname(char *fqname, char **ns_name);
const char *aa_splitn_fqname(const char *fqname, size_t n, const char **ns_name, size_t *ns_len);
bool aa_policy_init(struct aa_policy *policy, const char *prefix, const char *name, gfp_t gfp);
void aa_policy_destroy(struct aa_policy *policy);

void aa_audit_msg(int type, struct common_audit_data *sa, void (*cb)(struct audit_buffer *, void *));
void aa_info_message(const char *str);
__END_DECLS

inline struct counted_str *aa_str_of(char *str)
{
	return reinterpret_cast<struct counted_str *>(str - offsetof(struct counted_str, name));
}

inline char *aa_get_str(char *str)
{
	if (str)
		kref_get(&aa_str_of(str)->count);
	return str;
}

inline void aa_put_str(char *str)
{
	if (str)
		kref_put(&aa_str_of(str)->count, aa_str_kref);
}

// The AppArmor part of a record, reached from its common object.
inline struct apparmor_audit_data *aad(struct common_audit_data *sa)
{
	return static_cast<struct apparmor_audit_data *>(sa->apparmor_audit_data);
}

// AppArmor's debug messages: only while its "debug" parameter is set, and
// then each is a debug site of its own, switched on through dynamic debug.
#define AA_DEBUG(fmt, ...)                            \
	do {                                          \
		if (aa_g_debug)                       \
			pr_debug(fmt, ##__VA_ARGS__); \
	} while (0)
