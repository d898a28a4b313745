// Task credentials: user and group ids and capabilities.
#pragma once

#include <asm/current.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

typedef struct {
	u32 val;
} kuid_t;
typedef struct {
	u32 val;
} kgid_t;

// One bit per capability.
typedef struct {
	u64 val;
} kernel_cap_t;

struct cred {
	kuid_t uid, suid, euid, fsuid;
	kgid_t gid, sgid, egid, fsgid;
	kernel_cap_t cap_effective;
};

// The user namespace a capability is checked in; there is only the initial one.
struct user_namespace {
	int level;
};

struct task_struct;
struct file;

#define CAP_DAC_OVERRIDE 1
#define CAP_IPC_LOCK 14
#define CAP_SYS_ADMIN 21
#define CAP_SYS_NICE 23
#define CAP_SYS_TIME 25
#define CAP_SYSLOG 34
#define CAP_LAST_CAP 40
#define CAP_FULL_SET (kernel_cap_t{(1ULL << (CAP_LAST_CAP + 1)) - 1})

__BEGIN_DECLS
const struct cred *current_cred(void);
bool has_capability_noaudit(struct task_struct *t, int cap);
// Whether the current task has the capability (audited).
bool capable(int cap);
// Whether the credentials the file was opened with hold the capability.
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap);
extern struct user_namespace init_user_ns;
__END_DECLS

static inline bool cap_raised(kernel_cap_t c, int cap)
{
	return (c.val >> cap) & 1;
}

static inline bool uid_eq(kuid_t a, kuid_t b) { return a.val == b.val; }
static inline bool gid_eq(kgid_t a, kgid_t b) { return a.val == b.val; }
