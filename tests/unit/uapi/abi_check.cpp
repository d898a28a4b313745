// The system-call interface is described once for user programs, in
// include/uapi/ovrin, and the kernel includes what it can of it (the
// signal numbers and flags, the signal frame's register image, the
// resource limits and usage).  Where the kernel still keeps a value or a
// record of its own, this file stops the build when the two disagree.  The user headers
// go into a namespace of their own, so their records sit beside the
// kernel's; a macro both sides define with a different body is a
// redefinition error, and the values and records the kernel spells
// differently are compared one by one below.
#include "ovtest.h"

#include <asm/unistd.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/poll_types.h>
#include <ovrin/resource.h>
#include <ovrin/root_dev.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/clone_args.h>
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/task.h>
#include <ovrin/uio.h>
#include <uapi/asm/ucontext.h>

namespace uapi {
#include <uapi/ovrin/auxvec.h>
#include <uapi/ovrin/dirent.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/fs.h>
#include <uapi/ovrin/futex.h>
#include <uapi/ovrin/ioctl.h>
#include <uapi/ovrin/mman.h>
#include <uapi/ovrin/mount.h>
#include <uapi/ovrin/personality.h>
#include <uapi/ovrin/poll.h>
#include <uapi/ovrin/prctl.h>
#include <uapi/ovrin/random.h>
#include <uapi/ovrin/reboot.h>
#include <uapi/ovrin/resource.h>
#include <uapi/ovrin/sched.h>
#include <uapi/ovrin/signal.h>
#include <uapi/ovrin/stat.h>
#include <uapi/ovrin/statfs.h>
#include <uapi/ovrin/sysinfo.h>
#include <uapi/ovrin/termios.h>
#include <uapi/ovrin/ucontext.h>
#include <uapi/ovrin/uio.h>
#include <uapi/ovrin/utsname.h>
#include <uapi/ovrin/wait.h>
} // namespace uapi

namespace {

// Every slot of the call table has the number user programs call it by.
// The architecture wrappers are called by the name of what they wrap.
#define __NR_sigreturn_wrapper __NR_sigreturn
#define __NR_rt_sigreturn_wrapper __NR_rt_sigreturn
#define __NR_statfs64_wrapper __NR_statfs64
#define __NR_fstatfs64_wrapper __NR_fstatfs64
#define CALL(nr, name) static_assert(nr == __NR_##name, "the user number of " #name);
#define TODO(nr, name) CALL(nr, name)
#define NI(nr)
#include <arch/arm/kernel/calls.h>
#undef CALL
#undef TODO
#undef NI

// File control and I/O control: the kernel's command names.
static_assert(FCNTL_DUP == F_DUPFD && FCNTL_GET_FD_FLAGS == F_GETFD && FCNTL_SET_FD_FLAGS == F_SETFD &&
	      FCNTL_GET_FLAGS == F_GETFL && FCNTL_SET_FLAGS == F_SETFL && FCNTL_GET_LOCK == F_GETLK &&
	      FCNTL_SET_LOCK == F_SETLK && FCNTL_SET_LOCK_WAIT == F_SETLKW && FCNTL_SET_OWNER == F_SETOWN &&
	      FCNTL_GET_OWNER == F_GETOWN && FCNTL_SET_SIGNAL == F_SETSIG && FCNTL_GET_SIGNAL == F_GETSIG &&
	      FCNTL_GET_LOCK64 == F_GETLK64 && FCNTL_SET_LOCK64 == F_SETLK64 && FCNTL_SET_LOCK_WAIT64 == F_SETLKW64 &&
	      FCNTL_SET_OWNER_EX == F_SETOWN_EX && FCNTL_GET_OWNER_EX == F_GETOWN_EX &&
	      FCNTL_OFD_GET_LOCK == F_OFD_GETLK && FCNTL_OFD_SET_LOCK == F_OFD_SETLK &&
	      FCNTL_OFD_SET_LOCK_WAIT == F_OFD_SETLKW && FCNTL_SET_LEASE == F_SETLEASE &&
	      FCNTL_GET_LEASE == F_GETLEASE && FCNTL_NOTIFY == F_NOTIFY && FCNTL_DUP_CLOEXEC == F_DUPFD_CLOEXEC &&
	      FCNTL_SET_PIPE_SIZE == F_SETPIPE_SZ && FCNTL_GET_PIPE_SIZE == F_GETPIPE_SZ &&
	      FCNTL_ADD_SEALS == F_ADD_SEALS && FCNTL_GET_SEALS == F_GET_SEALS && FCNTL_GET_RW_HINT == F_GET_RW_HINT &&
	      FCNTL_SET_RW_HINT == F_SET_RW_HINT && FCNTL_GET_FILE_RW_HINT == F_GET_FILE_RW_HINT &&
	      FCNTL_SET_FILE_RW_HINT == F_SET_FILE_RW_HINT && FD_CLOSE_ON_EXEC == FD_CLOEXEC &&
	      FOWNER_THREAD == F_OWNER_TID && FOWNER_PROCESS == F_OWNER_PID && FOWNER_GROUP == F_OWNER_PGRP);
static_assert(IOCTL_SET_CLOEXEC == FIOCLEX && IOCTL_CLEAR_CLOEXEC == FIONCLEX && IOCTL_NONBLOCK == FIONBIO &&
	      IOCTL_ASYNC == FIOASYNC && IOCTL_READABLE == FIONREAD && IOCTL_SPACE_USED == FIOQSIZE &&
	      IOCTL_FREEZE == FIFREEZE && IOCTL_THAW == FITHAW && IOCTL_EXTENT_MAP == FS_IOC_FIEMAP &&
	      IOCTL_CLONE == FICLONE && IOCTL_CLONE_RANGE == FICLONERANGE && IOCTL_DEDUPE_RANGE == FIDEDUPERANGE &&
	      IOCTL_BLOCK_SIZE == FIGETBSZ && IOCTL_BLOCK_MAP == FIBMAP && IOCTL_RESERVE_SPACE == FS_IOC_RESVSP &&
	      IOCTL_UNRESERVE_SPACE == FS_IOC_UNRESVSP && IOCTL_RESERVE_SPACE64 == FS_IOC_RESVSP64 &&
	      IOCTL_UNRESERVE_SPACE64 == FS_IOC_UNRESVSP64 && IOCTL_ZERO_RANGE == FS_IOC_ZERO_RANGE &&
	      FS_IOC_RESVSP == _IOW('X', 40, struct uapi::space_resv));
static_assert(FS_IOC_FIEMAP == _IOWR('f', 11, struct uapi::fiemap) &&
	      FICLONERANGE == _IOW(0x94, 13, struct uapi::file_clone_range) &&
	      FIDEDUPERANGE == _IOWR(0x94, 54, struct uapi::file_dedupe_range) && FICLONE == _IOW(0x94, 9, int) &&
	      FIFREEZE == _IOWR('X', 119, int) && FITHAW == _IOWR('X', 120, int));

// Memory mapping: the kernel's own names for the same bits.
static_assert(PROTECT_NONE == PROT_NONE && PROTECT_READ == PROT_READ && PROTECT_WRITE == PROT_WRITE &&
	      PROTECT_EXEC == PROT_EXEC);
static_assert(MMAP_SHARED == MAP_SHARED && MMAP_PRIVATE == MAP_PRIVATE && MMAP_SHARED_VALIDATE == MAP_SHARED_VALIDATE &&
	      MMAP_TYPE == MAP_TYPE && MMAP_FIXED == MAP_FIXED && MMAP_ANONYMOUS == MAP_ANONYMOUS &&
	      MMAP_GROWSDOWN == MAP_GROWSDOWN && MMAP_DENYWRITE == MAP_DENYWRITE && MMAP_EXECUTABLE == MAP_EXECUTABLE &&
	      MMAP_LOCKED == MAP_LOCKED && MMAP_NORESERVE == MAP_NORESERVE && MMAP_POPULATE == MAP_POPULATE &&
	      MMAP_NONBLOCK == MAP_NONBLOCK && MMAP_STACK == MAP_STACK && MMAP_HUGETLB == MAP_HUGETLB &&
	      MMAP_SYNC == MAP_SYNC && MMAP_FIXED_NOREPLACE == MAP_FIXED_NOREPLACE);

// Poll and epoll events: the kernel's event masks.
static_assert(POLLMASK_IN == POLLIN && POLLMASK_PRI == POLLPRI && POLLMASK_OUT == POLLOUT && POLLMASK_ERR == POLLERR &&
	      POLLMASK_HUP == POLLHUP && POLLMASK_NVAL == POLLNVAL && POLLMASK_RDNORM == POLLRDNORM &&
	      POLLMASK_RDBAND == POLLRDBAND && POLLMASK_WRNORM == POLLWRNORM && POLLMASK_WRBAND == POLLWRBAND &&
	      POLLMASK_MSG == POLLMSG && POLLMASK_RDHUP == POLLRDHUP);
static_assert(POLLMASK_IN == EPOLLIN && POLLMASK_RDHUP == EPOLLRDHUP && POLLMASK_EXCLUSIVE == EPOLLEXCLUSIVE &&
	      POLLMASK_WAKEUP == EPOLLWAKEUP && POLLMASK_ONESHOT == EPOLLONESHOT && POLLMASK_EDGE == EPOLLET);

// Creation flags that are the file flags under other names.
static_assert(EPOLL_CLOEXEC == O_CLOEXEC && EFD_CLOEXEC == O_CLOEXEC && TFD_CLOEXEC == O_CLOEXEC &&
	      SFD_CLOEXEC == O_CLOEXEC);
static_assert(OPEN_TREE_CLOEXEC == O_CLOEXEC);
static_assert(EFD_NONBLOCK == O_NONBLOCK && TFD_NONBLOCK == O_NONBLOCK && SFD_NONBLOCK == O_NONBLOCK);

// Clone flags: the kernel's names for the same bits.
static_assert(CF_SHARE_VM == CLONE_VM && CF_SHARE_FS == CLONE_FS && CF_SHARE_FILES == CLONE_FILES &&
	      CF_SHARE_SIGHAND == CLONE_SIGHAND && CF_PIDFD == CLONE_PIDFD && CF_TRACE_CHILD == CLONE_PTRACE &&
	      CF_VFORK == CLONE_VFORK && CF_SIBLING == CLONE_PARENT && CF_SAME_GROUP == CLONE_THREAD &&
	      CF_NEW_MOUNT_NS == CLONE_NEWNS && CF_SHARE_SEMUNDO == CLONE_SYSVSEM && CF_SET_TLS == CLONE_SETTLS &&
	      CF_STORE_TID_PARENT == CLONE_PARENT_SETTID && CF_CLEAR_TID_AT_EXIT == CLONE_CHILD_CLEARTID &&
	      CF_RESERVED_DETACHED == CLONE_DETACHED && CF_NO_TRACE == CLONE_UNTRACED &&
	      CF_STORE_TID_CHILD == CLONE_CHILD_SETTID && CF_NEW_CGROUP_NS == CLONE_NEWCGROUP &&
	      CF_NEW_UTS_NS == CLONE_NEWUTS && CF_NEW_IPC_NS == CLONE_NEWIPC && CF_NEW_USER_NS == CLONE_NEWUSER &&
	      CF_NEW_PID_NS == CLONE_NEWPID && CF_NEW_NET_NS == CLONE_NEWNET && CF_SHARE_IO == CLONE_IO);
static_assert(SICODE_KERNEL == SI_KERNEL && SICODE_TKILL == SI_TKILL && SICODE_SIGIO == SI_SIGIO);

// Records the kernel lays out itself: same size, same places.
#define SAME_SIZE(k, u) static_assert(sizeof(k) == sizeof(u), #k " and its user form differ in size")
#define SAME_PLACE(k, u, m) static_assert(__builtin_offsetof(k, m) == __builtin_offsetof(u, m), #k "." #m " moved")
SAME_SIZE(sigset_t, uapi::sigset_t);
SAME_SIZE(struct sigaction, uapi::sigaction);
SAME_PLACE(struct sigaction, uapi::sigaction, sa_flags);
SAME_PLACE(struct sigaction, uapi::sigaction, sa_restorer);
SAME_PLACE(struct sigaction, uapi::sigaction, sa_mask);
SAME_SIZE(struct old_sigaction, uapi::old_sigaction);
SAME_PLACE(struct old_sigaction, uapi::old_sigaction, sa_mask);
SAME_PLACE(struct old_sigaction, uapi::old_sigaction, sa_flags);
SAME_PLACE(struct old_sigaction, uapi::old_sigaction, sa_restorer);
SAME_SIZE(stack_t, uapi::stack_t);
SAME_PLACE(stack_t, uapi::stack_t, ss_flags);
SAME_PLACE(stack_t, uapi::stack_t, ss_size);
SAME_SIZE(siginfo_t, uapi::siginfo_t);
SAME_PLACE(siginfo_t, uapi::siginfo_t, si_code);
SAME_PLACE(siginfo_t, uapi::siginfo_t, si_addr);
SAME_SIZE(struct pollfd, uapi::pollfd);
SAME_PLACE(struct pollfd, uapi::pollfd, revents);
SAME_SIZE(struct iovec, uapi::iovec);
SAME_PLACE(struct iovec, uapi::iovec, iov_len);
SAME_SIZE(struct clone_args, uapi::clone_args);
SAME_PLACE(struct clone_args, uapi::clone_args, tls);
SAME_PLACE(struct clone_args, uapi::clone_args, cgroup);
SAME_PLACE(siginfo_t, uapi::siginfo_t, si_pid);
SAME_PLACE(siginfo_t, uapi::siginfo_t, si_value);
SAME_PLACE(siginfo_t, uapi::siginfo_t, si_status);
SAME_PLACE(siginfo_t, uapi::siginfo_t, si_tid);
SAME_PLACE(siginfo_t, uapi::siginfo_t, si_overrun);
SAME_SIZE(sigevent_t, uapi::sigevent_t);
SAME_PLACE(sigevent_t, uapi::sigevent_t, sigev_notify);
SAME_PLACE(sigevent_t, uapi::sigevent_t, sigev_notify_thread_id);
SAME_SIZE(struct ucontext, uapi::ucontext);
SAME_PLACE(struct ucontext, uapi::ucontext, uc_link);
SAME_PLACE(struct ucontext, uapi::ucontext, uc_stack);
SAME_PLACE(struct ucontext, uapi::ucontext, uc_mcontext);
SAME_PLACE(struct ucontext, uapi::ucontext, uc_sigmask);
SAME_PLACE(struct ucontext, uapi::ucontext, uc_regspace);
static_assert(VFP_BLOCK_SIZE == VFP_STORAGE_SIZE);

} // namespace

// The device number the stat records carry, as user programs take it
// apart and as the kernel builds it: the two must round-trip at the
// edges of each field.
OVTEST(uapi, device_number_encoding)
{
	static const struct {
		unsigned int major, minor;
	} cases[] = {{0, 0}, {1, 3}, {4, 64}, {0xfff, 0xff}, {0x123, 0x100}, {0xabc, 0xfffff}, {0xfff, 0xfffff}};
	for (const auto &c : cases) {
		u32 dev = new_encode_dev(c.major, c.minor);
		EXPECT_EQ(dev, u32(ovrin_makedev(c.major, c.minor)));
		EXPECT_EQ(ovrin_major(dev), c.major);
		EXPECT_EQ(ovrin_minor(dev), c.minor);
	}
}
