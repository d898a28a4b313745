// Task credentials: user and group ids and capabilities.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

typedef struct {
	u32 val;
} kuid_t;
typedef struct {
	u32 val;
} kgid_t;

struct cred {
	kuid_t uid, suid, euid, fsuid;
	kgid_t gid, sgid, egid, fsgid;
};

struct task_struct;

#define CAP_IPC_LOCK 14
#define CAP_SYS_ADMIN 21
#define CAP_SYSLOG 34

__BEGIN_DECLS
struct task_struct *get_current(void);
const struct cred *current_cred(void);
bool has_capability_noaudit(struct task_struct *t, int cap);
// Whether the current task has the capability.
bool capable(int cap);
__END_DECLS

#define current get_current()

static inline bool uid_eq(kuid_t a, kuid_t b) { return a.val == b.val; }
static inline bool gid_eq(kgid_t a, kgid_t b) { return a.val == b.val; }
