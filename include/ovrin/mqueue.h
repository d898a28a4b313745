// POSIX message queues as the rest of the system meets them: the "mqueue"
// instance every IPC namespace owns, made and dropped with the namespace,
// and the lock that orders a namespace's death against the file system
// reaching it through its superblock.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/spinlock.h>

struct ctl_table_header;
struct ipc_namespace;

// A namespace's queue limits when it is made, and the bounds the fs/mqueue
// sysctls keep them in; holders of CAP_SYS_RESOURCE may make queues up to
// the hard limits whatever the sysctls say.
#define DFLT_QUEUESMAX 256
#define DFLT_MSG 10
#define DFLT_MSGMAX 10
#define DFLT_MSGSIZE 8192
#define DFLT_MSGSIZEMAX 8192
#define MIN_MSGMAX 1
#define HARD_MSGMAX 65536
#define MIN_MSGSIZEMAX 128
#define HARD_MSGSIZEMAX 16777216

__BEGIN_DECLS
// Guards the superblocks' links to their namespaces, the namespaces'
// queue counts and every user's mq_bytes.
extern spinlock_t mq_lock;
// Sets the namespace's queue limits to their defaults and mounts its
// instance internally (mq_mnt): 0 or -errno.
int mq_init_ns(struct ipc_namespace *ns);
// Cuts the link from the namespace's superblock to it; under mq_lock,
// when the namespace's last reference goes.
void mq_clear_sbinfo(struct ipc_namespace *ns);
// Unmounts the namespace's internal instance.
void mq_put_mnt(struct ipc_namespace *ns);
// Registers fs/mqueue under /proc/sys; null when that failed.
struct ctl_table_header *mq_register_sysctl_table(void);
__END_DECLS
