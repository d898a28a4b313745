// File control: the commands of fcntl, the owner of an open file and the
// asynchronous-notification lists through which pipes, terminals, sockets
// and other event sources tell that owner that I/O is possible.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/pid.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

// Commands (the argument is a number or a user address).
#define FCNTL_DUP 0
#define FCNTL_GET_FD_FLAGS 1
#define FCNTL_SET_FD_FLAGS 2
#define FCNTL_GET_FLAGS 3
#define FCNTL_SET_FLAGS 4
#define FCNTL_GET_LOCK 5
#define FCNTL_SET_LOCK 6
#define FCNTL_SET_LOCK_WAIT 7
#define FCNTL_SET_OWNER 8
#define FCNTL_GET_OWNER 9
#define FCNTL_SET_SIGNAL 10
#define FCNTL_GET_SIGNAL 11
#define FCNTL_GET_LOCK64 12
#define FCNTL_SET_LOCK64 13
#define FCNTL_SET_LOCK_WAIT64 14
#define FCNTL_SET_OWNER_EX 15
#define FCNTL_GET_OWNER_EX 16
#define FCNTL_OFD_GET_LOCK 36
#define FCNTL_OFD_SET_LOCK 37
#define FCNTL_OFD_SET_LOCK_WAIT 38
#define FCNTL_SET_LEASE 1024
#define FCNTL_GET_LEASE 1025
#define FCNTL_NOTIFY 1026
#define FCNTL_DUP_CLOEXEC 1030
// 1031 and 1032, the pipe size controls, are in <ovrin/pipe_fs_i.h>.
#define FCNTL_ADD_SEALS 1033
#define FCNTL_GET_SEALS 1034
#define FCNTL_GET_RW_HINT 1035
#define FCNTL_SET_RW_HINT 1036
#define FCNTL_GET_FILE_RW_HINT 1037
#define FCNTL_SET_FILE_RW_HINT 1038

// The descriptor flag of FCNTL_GET_FD_FLAGS and FCNTL_SET_FD_FLAGS.
#define FD_CLOSE_ON_EXEC 1

// The flags FCNTL_SET_FLAGS takes from its argument.
#define SETFL_MASK (OPEN_APPEND | OPEN_NONBLOCK | OPEN_DIRECT | OPEN_NO_ATIME)

// Owner types of the extended owner commands (f_owner_ex.type, the
// record in <uapi/ovrin/fcntl.h>).
#define FOWNER_THREAD 0
#define FOWNER_PROCESS 1
#define FOWNER_GROUP 2

// Why a signal is sent: the codes kill_fasync and send_sigio take.
#define POLL_IN 1
#define POLL_OUT 2
#define POLL_MSG 3
#define POLL_ERR 4
#define POLL_PRI 5
#define POLL_HUP 6

#define FASYNC_MAGIC 0x4601

// One file on an asynchronous-notification list; lists are singly linked,
// newest first, and an entry is freed only after a grace period, so a
// signal walk in an interrupt never reads freed memory.
struct fasync_struct {
	spinlock_t fa_lock;
	int magic;
	int fa_fd;
	struct fasync_struct *fa_next;
	struct file *fa_file; // NULL once the entry is being removed
	struct rcu_head fa_rcu;
};

struct task_struct;

__BEGIN_DECLS
// Sets the owner: with force, or when the file has none yet, the pid (may
// be NULL) of the given type replaces the old one, and the caller's ids
// are recorded for the permission check of each signal.
void __f_setown(struct file *filp, struct pid *pid, enum pid_type type, int force);
// The owner by number: > 0 a process, < 0 a process group, 0 none; 0,
// -EINVAL (the most negative number) or -ESRCH.
int f_setown(struct file *filp, long arg, int force);
void f_delown(struct file *filp);
// The owner's number in the caller's namespace (negative for a group), 0
// when there is none or it has gone.
pid_t f_getown(struct file *filp);
// Signals the owner that I/O is possible on descriptor fd for the reason
// (POLL_IN..POLL_HUP).
void send_sigio(struct fown_struct *fown, int fd, int band);
// SIGURG to the owner: 1 if the file has an owner, else 0.
int send_sigurg(struct fown_struct *fown);

// Adds (on) or removes (off) the file's entry on the list: 1 when the
// list changed, 0 when it already was so, -ENOMEM.
int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp);
// Inserts nw unless the file already has an entry; that entry (its
// descriptor updated) or NULL when nw went in.
struct fasync_struct *fasync_insert_entry(int fd, struct file *filp, struct fasync_struct **fapp,
					  struct fasync_struct *nw);
int fasync_remove_entry(struct file *filp, struct fasync_struct **fapp);
struct fasync_struct *fasync_alloc(void);
void fasync_free(struct fasync_struct *nw);
// Signals the owner of every file on the list.  sig is only looked at for
// SIGURG, which skips owners that chose no signal; what is sent is each
// owner's choice, or SIGIO.
void kill_fasync(struct fasync_struct **fp, int sig, int band);
// Makes the cache list entries come from (a device initcall).
int fcntl_init(void);
// The command dispatcher of fcntl and fcntl64 below the descriptor lookup.
long do_fcntl(int fd, unsigned int cmd, unsigned long arg, struct file *filp);
__END_DECLS
