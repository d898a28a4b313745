// Every system-call handler, declared once.  The call table
// (arch/arm/kernel/syscall_table.cpp, from the list in
// arch/arm/kernel/calls.h) names its handlers through these declarations,
// so a CALL line whose handler is missing or has no system-call shape
// fails the build, and a definition that disagrees with its declaration
// does too.
//
// Each returns the call's result or a negative errno.  A handler checks and
// copies in all its user input before it changes any state.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/asm/signal.h>

struct iovec;
struct pt_regs;
struct kexec_segment;
struct pollfd;
struct old_timeval32;
struct old_timespec32;
struct __kernel_timespec;
struct __kernel_old_timeval;
struct __kernel_old_itimerval;
struct __kernel_itimerspec;
struct old_itimerspec32;
struct old_timex32;
struct __kernel_timex;
struct timezone;
struct clone_args;
struct new_utsname;
struct siginfo;
struct open_how;
struct robust_list_head;

// A slot of the call table; the entry code passes up to six argument words.
typedef long (*syscall_fn_t)(void);

__BEGIN_DECLS
// Indexed by call number, NR_syscalls slots.
extern const syscall_fn_t sys_call_table[];

// Every number without a call: -ENOSYS.
long sys_ni_syscall(void);

// Architecture calls and wrappers (arch/arm/kernel).
// 119, 173: entered with the frame in r0 by their assembly wrappers.
long sys_sigreturn_wrapper(void);
long sys_rt_sigreturn_wrapper(void);
long sys_sigreturn(struct pt_regs *regs);
long sys_rt_sigreturn(struct pt_regs *regs);
// 192: the offset in 4096-byte units, passed on to sys_mmap_pgoff.
long sys_mmap2(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, unsigned long fd,
	       unsigned long pgoff);
// 266, 267: a size of 88 (the padded layout) is taken as 84.
long sys_statfs64_wrapper(user_ptr<const char> path, size_t sz, user_ptr<void> buf);
long sys_fstatfs64_wrapper(unsigned int fd, size_t sz, user_ptr<void> buf);
// 270: the arguments in the order the 64-bit register pairs need.
long sys_arm_fadvise64_64(int fd, int advice, long long offset, long long len);

// The calls the wrappers pass on to.
long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, unsigned long fd,
		    unsigned long pgoff);
long sys_statfs64(user_ptr<const char> path, size_t sz, user_ptr<void> buf);
long sys_fstatfs64(unsigned int fd, size_t sz, user_ptr<void> buf);
long ksys_fadvise64_64(int fd, long long offset, long long len, int advice);
long sys_fadvise64_64(int fd, long long offset, long long len, int advice);
// 225: readahead(fd, offset, count), a forced will-need advice.
long sys_readahead(int fd, long long offset, size_t count);
long ksys_readahead(int fd, long long offset, size_t count);

// 91: munmap(addr, len) (mm).
long sys_munmap(unsigned long addr, size_t len);
// 125: mprotect(start, len, prot) (mm).
long sys_mprotect(unsigned long start, size_t len, unsigned long prot);
// 163: mremap(addr, old_len, new_len, flags, new_addr) (mm).
long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
		unsigned long new_addr);
// 144: msync(start, len, flags) (mm).
long sys_msync(unsigned long start, size_t len, int flags);
// 150, 151, 152, 153, 390: mlock(start, len), munlock(start, len),
// mlockall(flags), munlockall(), mlock2(start, len, flags) (mm).
long sys_mlock(unsigned long start, size_t len);
long sys_munlock(unsigned long start, size_t len);
long sys_mlockall(int flags);
long sys_munlockall(void);
long sys_mlock2(unsigned long start, size_t len, int flags);
// 219: mincore(start, len, vec) (mm).
long sys_mincore(unsigned long start, size_t len, user_ptr<unsigned char> vec);
// 220: madvise(start, len, behavior); 440: process_madvise(pidfd, vec,
// vlen, behavior, flags) (mm).
long sys_madvise(unsigned long start, size_t len, int behavior);
long sys_process_madvise(int pidfd, user_ptr<const struct iovec> vec, size_t vlen, int behavior, unsigned int flags);
// 385: memfd_create(uname, flags) (mm).
long sys_memfd_create(user_ptr<const char> uname, unsigned int flags);

// Program execution: the argument and environment arrays are user arrays
// of string addresses ended by a null one.
long sys_execve(user_ptr<const char> filename, user_ptr<const u32> argv, user_ptr<const u32> envp);
long sys_execveat(int fd, user_ptr<const char> filename, user_ptr<const u32> argv, user_ptr<const u32> envp, int flags);
// 45: brk(addr): the new break, or the old one when refused (mm).
long sys_brk(unsigned long brk);
// 87, 115: swapon(path, flags), swapoff(path) (mm).
long sys_swapon(user_ptr<const char> specialfile, int swap_flags);
long sys_swapoff(user_ptr<const char> specialfile);
// 253: remap_file_pages(start, size, prot, pgoff, flags) (mm).
long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
			  unsigned long flags);
// 376, 377: process_vm_readv/writev(pid, local, liovcnt, remote, riovcnt, flags) (mm).
long sys_process_vm_readv(int pid, user_ptr<const struct iovec> lvec, unsigned long liovcnt,
			  user_ptr<const struct iovec> rvec, unsigned long riovcnt, unsigned long flags);
long sys_process_vm_writev(int pid, user_ptr<const struct iovec> lvec, unsigned long liovcnt,
			   user_ptr<const struct iovec> rvec, unsigned long riovcnt, unsigned long flags);

// 128, 379, 129: loading a module from memory or from a file, and
// unloading one by name (kernel/module).
long sys_init_module(user_ptr<void> umod, unsigned long len, user_ptr<const char> uargs);
long sys_finit_module(int fd, user_ptr<const char> uargs, int flags);
long sys_delete_module(user_ptr<const char> name_user, unsigned int flags);

// 103: syslog(type, buffer, length) (kernel/printk).
long sys_syslog(int type, user_ptr<char> buf, int len);

// 78, 79: the time of day and the zone; either pointer may be null
// (kernel/time).
long sys_gettimeofday(user_ptr<struct __kernel_old_timeval> tv, user_ptr<struct timezone> tz);
long sys_settimeofday(user_ptr<const struct __kernel_old_timeval> tv, user_ptr<const struct timezone> tz);

// 104 setitimer, 105 getitimer: the interval timers; a null new value
// disarms (kernel/time/itimer.cpp).
long sys_setitimer(int which, user_ptr<const struct __kernel_old_itimerval> value,
		   user_ptr<struct __kernel_old_itimerval> ovalue);
long sys_getitimer(int which, user_ptr<struct __kernel_old_itimerval> value);

// 162: nanosleep on the monotonic clock (kernel/time/nanosleep.cpp).
long sys_nanosleep_time32(user_ptr<const struct old_timespec32> rqtp, user_ptr<struct old_timespec32> rmtp);

// The clocks by id (kernel/time/posix_clocks.cpp): 262/404 clock_settime,
// 263/403 clock_gettime, 264/406 clock_getres (a null record only checks
// the id), 265/407 clock_nanosleep; the first number of each takes the
// 32-bit-seconds record.
long sys_clock_settime32(int which_clock, user_ptr<const struct old_timespec32> tp);
long sys_clock_gettime32(int which_clock, user_ptr<struct old_timespec32> tp);
long sys_clock_getres_time32(int which_clock, user_ptr<struct old_timespec32> tp);
long sys_clock_nanosleep_time32(int which_clock, int flags, user_ptr<const struct old_timespec32> rqtp,
				user_ptr<struct old_timespec32> rmtp);
long sys_clock_gettime(int which_clock, user_ptr<struct __kernel_timespec> tp);
long sys_clock_settime(int which_clock, user_ptr<const struct __kernel_timespec> tp);
long sys_clock_getres(int which_clock, user_ptr<struct __kernel_timespec> tp);
long sys_clock_nanosleep(int which_clock, int flags, user_ptr<const struct __kernel_timespec> rqtp,
			 user_ptr<struct __kernel_timespec> rmtp);
// 372/405 clock_adjtime: the clock's state or an error; only the wall
// clock can be adjusted.
long sys_clock_adjtime32(int which_clock, user_ptr<struct old_timex32> utp);
long sys_adjtimex_time32(user_ptr<struct old_timex32> utp);
long sys_clock_adjtime(int which_clock, user_ptr<struct __kernel_timex> utx);

// The POSIX timers of a process (kernel/time/posix_timers.cpp): 257
// timer_create (a null event: SIGALRM with the id as its value), 258/409
// timer_settime, 259/408 timer_gettime, 260 timer_getoverrun, 261
// timer_delete; the first number of each takes the 32-bit-seconds record.
long sys_timer_create(int which_clock, user_ptr<struct sigevent> timer_event_spec, user_ptr<int> created_timer_id);
long sys_timer_settime32(int timer_id, int flags, user_ptr<const struct old_itimerspec32> new_setting,
			 user_ptr<struct old_itimerspec32> old_setting);
long sys_timer_gettime32(int timer_id, user_ptr<struct old_itimerspec32> setting);
long sys_timer_getoverrun(int timer_id);
long sys_timer_delete(int timer_id);
long sys_timer_gettime(int timer_id, user_ptr<struct __kernel_itimerspec> setting);
long sys_timer_settime(int timer_id, int flags, user_ptr<const struct __kernel_itimerspec> new_setting,
		       user_ptr<struct __kernel_itimerspec> old_setting);

// 384: getrandom(buf, count, flags) (drivers/char/random).
long sys_getrandom(user_ptr<char> buf, size_t count, unsigned int flags);

// 389: membarrier(cmd, flags, cpu_id) (kernel/sched/membarrier).
long sys_membarrier(int cmd, unsigned int flags, int cpu_id);

// Process creation (kernel/fork.cpp): 2 fork, 190 vfork, 120 clone (flags
// with the exit signal in the low byte, new stack, parent-tid pointer,
// tls, child-tid pointer), 435 clone3 (record, size), 256 set_tid_address.
long sys_fork(void);
long sys_vfork(void);
long sys_clone(unsigned long clone_flags, unsigned long newsp, user_ptr<int> parent_tidptr, unsigned long tls,
	       user_ptr<int> child_tidptr);
long sys_clone3(user_ptr<const struct clone_args> uargs, size_t size);
long sys_set_tid_address(user_ptr<int> tidptr);

// Process exit and waiting (kernel/exit.cpp): 1 exit, 248 exit_group
// (status), 114 wait4 (pid, status pointer, options, rusage pointer), 280
// waitid (id type, id, siginfo pointer, options, rusage pointer).
struct rusage;
long sys_exit(int error_code);
long sys_exit_group(int error_code);
long sys_wait4(pid_t upid, user_ptr<int> stat_addr, int options, user_ptr<struct rusage> ru);
long sys_waitid(int which, pid_t upid, user_ptr<struct siginfo> infop, int options, user_ptr<struct rusage> ru);

// Ids (kernel/sys_ids.cpp): 20 getpid, 224 gettid, 64 getppid.
long sys_getpid(void);
long sys_ptrace(long request, long pid, unsigned long addr, unsigned long data);
long sys_gettid(void);
long sys_getppid(void);

// User and group ids (kernel/sys_setid.cpp): 199 getuid, 200 getgid, 201
// geteuid, 202 getegid, 203 setreuid, 204 setregid, 208 setresuid, 209
// getresuid, 210 setresgid, 211 getresgid, 213 setuid, 214 setgid, 215
// setfsuid, 216 setfsgid.  -1 in a set*re*/set*res* argument leaves that
// id; setfsuid and setfsgid always return the previous file-system id.
// The __sys_ bodies are what the 16-bit forms call too.
long __sys_setuid(uid_t uid);
long __sys_setgid(gid_t gid);
long __sys_setreuid(uid_t ruid, uid_t euid);
long __sys_setregid(gid_t rgid, gid_t egid);
long __sys_setresuid(uid_t ruid, uid_t euid, uid_t suid);
long __sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid);
long __sys_setfsuid(uid_t uid);
long __sys_setfsgid(gid_t gid);
long sys_setuid(uid_t uid);
long sys_setgid(gid_t gid);
long sys_setreuid(uid_t ruid, uid_t euid);
long sys_setregid(gid_t rgid, gid_t egid);
long sys_setresuid(uid_t ruid, uid_t euid, uid_t suid);
long sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid);
long sys_setfsuid(uid_t uid);
long sys_setfsgid(gid_t gid);
long sys_getuid(void);
long sys_geteuid(void);
long sys_getgid(void);
long sys_getegid(void);
long sys_getresuid(user_ptr<uid_t> ruid, user_ptr<uid_t> euid, user_ptr<uid_t> suid);
long sys_getresgid(user_ptr<gid_t> rgid, user_ptr<gid_t> egid, user_ptr<gid_t> sgid);
// Their 16-bit forms (kernel/uid16.cpp): 23 setuid16, 24 getuid16, 46
// setgid16, 47 getgid16, 49 geteuid16, 50 getegid16, 70 setreuid16, 71
// setregid16, 138 setfsuid16, 139 setfsgid16, 164 setresuid16, 165
// getresuid16, 170 setresgid16, 171 getresgid16.
long sys_setuid16(unsigned int uid);
long sys_setgid16(unsigned int gid);
long sys_setreuid16(unsigned int ruid, unsigned int euid);
long sys_setregid16(unsigned int rgid, unsigned int egid);
long sys_setresuid16(unsigned int ruid, unsigned int euid, unsigned int suid);
long sys_setresgid16(unsigned int rgid, unsigned int egid, unsigned int sgid);
long sys_setfsuid16(unsigned int uid);
long sys_setfsgid16(unsigned int gid);
long sys_getuid16(void);
long sys_geteuid16(void);
long sys_getgid16(void);
long sys_getegid16(void);
long sys_getresuid16(user_ptr<u16> ruid, user_ptr<u16> euid, user_ptr<u16> suid);
long sys_getresgid16(user_ptr<u16> rgid, user_ptr<u16> egid, user_ptr<u16> sgid);

// Process groups and sessions (kernel/sys_pgrp.cpp): 57 setpgid (pid,
// pgid), 132 getpgid (pid), 65 getpgrp, 147 getsid (pid), 66 setsid; pid 0
// is the caller.  ksys_setsid is setsid for kernel callers.
long sys_setpgid(pid_t pid, pid_t pgid);
long sys_getpgid(pid_t pid);
long sys_getpgrp(void);
long sys_getsid(pid_t pid);
long sys_setsid(void);
long ksys_setsid(void);

// The file-creation mask (kernel/sys_umask.cpp): 60 umask (mask), the
// previous mask back.
long sys_umask(int mask);

// Capabilities (kernel/capability.cpp): 184 capget (header, data; null
// data asks for the preferred version), 185 capset (header, data).
struct __user_cap_header_struct;
struct __user_cap_data_struct;
long sys_capget(user_ptr<struct __user_cap_header_struct> header, user_ptr<struct __user_cap_data_struct> dataptr);
long sys_capset(user_ptr<struct __user_cap_header_struct> header, user_ptr<const struct __user_cap_data_struct> data);

// Resource limits and usage (kernel/sys_rlimit.cpp): 191 getrlimit
// (resource, limit), 75 setrlimit (resource, limit), 369 prlimit64 (pid,
// resource, new or null, old or null), 77 getrusage (who, usage).
struct rlimit;
struct rlimit64;
long sys_getrlimit(unsigned int resource, user_ptr<struct rlimit> rlim);
long sys_setrlimit(unsigned int resource, user_ptr<const struct rlimit> rlim);
long sys_prlimit64(pid_t pid, unsigned int resource, user_ptr<const struct rlimit64> new_rlim,
		   user_ptr<struct rlimit64> old_rlim);
long sys_getrusage(int who, user_ptr<struct rusage> ru);

// Scheduling niceness (kernel/sys_prio.cpp): 97 setpriority (which, who,
// nice), 96 getpriority (which, who), reported as 20 - nice.
long sys_setpriority(int which, int who, int niceval);
long sys_getpriority(int which, int who);
long sys_ioprio_set(int which, int who, int ioprio);
long sys_ioprio_get(int which, int who);

// Scheduling policies (kernel/sched/syscalls.cpp): 34 nice, 154..161 the
// parameter, policy, yield, priority range and round-robin interval
// calls, 241/242 affinity (pid, length, mask), 380/381 the attribute
// record, 423 the interval with 64-bit time.
struct sched_param;
struct sched_attr;
long sys_nice(int increment);
long sys_sched_setparam(pid_t pid, user_ptr<const struct sched_param> param);
long sys_sched_getparam(pid_t pid, user_ptr<struct sched_param> param);
long sys_sched_setscheduler(pid_t pid, int policy, user_ptr<const struct sched_param> param);
long sys_sched_getscheduler(pid_t pid);
long sys_sched_yield(void);
long sys_sched_get_priority_max(int policy);
long sys_sched_get_priority_min(int policy);
long sys_sched_rr_get_interval_time32(pid_t pid, user_ptr<struct old_timespec32> interval);
long sys_sched_rr_get_interval(pid_t pid, user_ptr<struct __kernel_timespec> interval);
long sys_sched_setaffinity(pid_t pid, unsigned int len, user_ptr<const unsigned long> mask);
long sys_sched_getaffinity(pid_t pid, unsigned int len, user_ptr<unsigned long> mask);
long sys_sched_setattr(pid_t pid, user_ptr<struct sched_attr> attr, unsigned int flags);
long sys_sched_getattr(pid_t pid, user_ptr<struct sched_attr> attr, unsigned int size, unsigned int flags);

// System figures (kernel/sys_info.cpp): 43 times (record or null), 116
// sysinfo (record), 345 getcpu (cpu, node, unused).
struct tms;
struct sysinfo;
long sys_times(user_ptr<struct tms> tbuf);
long sys_sysinfo(user_ptr<struct sysinfo> info);
long sys_getcpu(user_ptr<unsigned int> cpup, user_ptr<unsigned int> nodep, user_ptr<void> unused);

// Namespaces (kernel/nsproxy_calls.cpp): 337 unshare (flags), 375 setns
// (namespace file or pidfd, kinds).
long sys_unshare(unsigned long unshare_flags);
long sys_setns(int fd, int flags);

// The system's names (kernel/sys_uname.cpp): 122 newuname (record), 74
// sethostname and 121 setdomainname (name, length).
long sys_newuname(user_ptr<struct new_utsname> name);
long sys_sethostname(user_ptr<char> name, int len);
long sys_reboot(int magic1, int magic2, unsigned int cmd, user_ptr<void> arg);
long sys_kexec_load(unsigned long entry, unsigned long nr_segments, user_ptr<struct kexec_segment> segments,
		    unsigned long flags);
long sys_setdomainname(user_ptr<char> name, int len);

// One configuration register of a PCI function of domain 0
// (drivers/pci/proc.cpp): 272 pciconfig_read, 273 pciconfig_write.
long sys_pciconfig_read(unsigned long bus, unsigned long dfn, unsigned long off, unsigned long len, user_ptr<void> buf);
long sys_pciconfig_write(unsigned long bus, unsigned long dfn, unsigned long off, unsigned long len,
			 user_ptr<void> buf);

// Supplementary groups (kernel/groups.cpp): 205 getgroups, 206 setgroups,
// and with 16-bit ids 80 getgroups16, 81 setgroups16 (size, list).
long sys_getgroups(int gidsetsize, user_ptr<gid_t> grouplist);
long sys_setgroups(int gidsetsize, user_ptr<const gid_t> grouplist);
long sys_getgroups16(int gidsetsize, user_ptr<u16> grouplist);
long sys_setgroups16(int gidsetsize, user_ptr<const u16> grouplist);

// pidfds (kernel/pid.cpp): 434 pidfd_open (pid, flags), 438 pidfd_getfd
// (pidfd, fd, flags).
long sys_pidfd_open(pid_t pid, unsigned int flags);
long sys_pidfd_getfd(int pidfd, int fd, unsigned int flags);

// The signal calls (kernel/signal_calls.cpp): 0 restart_syscall, 29 pause,
// 67 sigaction, 72 sigsuspend, 73 sigpending, 126 sigprocmask,
// 174 rt_sigaction, 175 rt_sigprocmask, 176 rt_sigpending,
// 177 rt_sigtimedwait_time32, 179 rt_sigsuspend, 186 sigaltstack,
// 421 rt_sigtimedwait.
long sys_restart_syscall(void);
long sys_pause(void);
long sys_sigaction(int sig, user_ptr<const struct old_sigaction> act, user_ptr<struct old_sigaction> oact);
long sys_sigsuspend(int unused1, unsigned long unused2, old_sigset_t mask);
long sys_sigpending(user_ptr<old_sigset_t> uset);
long sys_sigprocmask(int how, user_ptr<old_sigset_t> nset, user_ptr<old_sigset_t> oset);
long sys_rt_sigaction(int sig, user_ptr<const struct sigaction> act, user_ptr<struct sigaction> oact,
		      size_t sigsetsize);
long sys_rt_sigprocmask(int how, user_ptr<sigset_t> nset, user_ptr<sigset_t> oset, size_t sigsetsize);
long sys_rt_sigpending(user_ptr<sigset_t> uset, size_t sigsetsize);
long sys_rt_sigtimedwait_time32(user_ptr<const sigset_t> uthese, user_ptr<struct siginfo> uinfo,
				user_ptr<const struct old_timespec32> uts, size_t sigsetsize);
long sys_rt_sigsuspend(user_ptr<const sigset_t> unewset, size_t sigsetsize);
long sys_sigaltstack(user_ptr<const stack_t> uss, user_ptr<stack_t> uoss);
long sys_rt_sigtimedwait(user_ptr<const sigset_t> uthese, user_ptr<struct siginfo> uinfo,
			 user_ptr<const struct __kernel_timespec> uts, size_t sigsetsize);

// Execution domains (kernel/exec_domain.cpp): 136 personality.
long sys_personality(unsigned int personality);

// Sending signals (kernel/signal_send.cpp): 37 kill, 238 tkill, 268 tgkill,
// 178 rt_sigqueueinfo, 363 rt_tgsigqueueinfo, 424 pidfd_send_signal.
long sys_kill(pid_t pid, int sig);
long sys_tkill(pid_t pid, int sig);
long sys_tgkill(pid_t tgid, pid_t pid, int sig);
long sys_rt_sigqueueinfo(pid_t pid, int sig, user_ptr<const struct siginfo> uinfo);
long sys_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, user_ptr<const struct siginfo> uinfo);
long sys_pidfd_send_signal(int pidfd, int sig, user_ptr<const struct siginfo> uinfo, unsigned int flags);

// Directory entries (fs/namei_dir): 9 link, 10 unlink, 14 mknod, 38 rename,
// 39 mkdir, 40 rmdir, 83 symlink, 323 mkdirat, 324 mknodat, 328 unlinkat,
// 329 renameat, 330 linkat, 331 symlinkat, 382 renameat2.
long sys_link(user_ptr<const char> oldname, user_ptr<const char> newname);
long sys_unlink(user_ptr<const char> pathname);
long sys_mknod(user_ptr<const char> filename, umode_t mode, unsigned int dev);
long sys_rename(user_ptr<const char> oldname, user_ptr<const char> newname);
long sys_mkdir(user_ptr<const char> pathname, umode_t mode);
long sys_rmdir(user_ptr<const char> pathname);
long sys_symlink(user_ptr<const char> oldname, user_ptr<const char> newname);
long sys_mkdirat(int dfd, user_ptr<const char> pathname, umode_t mode);
long sys_mknodat(int dfd, user_ptr<const char> filename, umode_t mode, unsigned int dev);
long sys_unlinkat(int dfd, user_ptr<const char> pathname, int flag);
long sys_renameat(int olddfd, user_ptr<const char> oldname, int newdfd, user_ptr<const char> newname);
long sys_linkat(int olddfd, user_ptr<const char> oldname, int newdfd, user_ptr<const char> newname, int flags);
long sys_symlinkat(user_ptr<const char> oldname, int newdfd, user_ptr<const char> newname);
long sys_renameat2(int olddfd, user_ptr<const char> oldname, int newdfd, user_ptr<const char> newname,
		   unsigned int flags);

// Mounts (fs/namespace_calls): 21 mount, 52 umount, 218 pivot_root.
long sys_mount(user_ptr<char> dev_name, user_ptr<char> dir_name, user_ptr<char> type, unsigned long flags,
	       user_ptr<void> data);
long sys_umount(user_ptr<char> name, int flags);
long sys_pivot_root(user_ptr<const char> new_root, user_ptr<const char> put_old);
long sys_open_tree(int dfd, user_ptr<const char> filename, unsigned int flags);
long sys_move_mount(int from_dfd, user_ptr<const char> from_pathname, int to_dfd, user_ptr<const char> to_pathname,
		    unsigned int flags);
long sys_fsopen(user_ptr<const char> fs_name, unsigned int flags);
long sys_fsconfig(int fd, unsigned int cmd, user_ptr<const char> key, user_ptr<const void> value, int aux);
long sys_fsmount(int fs_fd, unsigned int flags, unsigned int attr_flags);
long sys_fspick(int dfd, user_ptr<const char> path, unsigned int flags);

// Path names (fs/d_path): 183 getcwd.
long sys_getcwd(user_ptr<char> buf, unsigned long size);

// Readiness waits (fs/select): 142, 168, 335, 336, 413, 414.
long sys_select(int n, user_ptr<unsigned long> inp, user_ptr<unsigned long> outp, user_ptr<unsigned long> exp,
		user_ptr<struct old_timeval32> tvp);
long sys_poll(user_ptr<struct pollfd> ufds, unsigned int nfds, int timeout_msecs);
long sys_pselect6_time32(int n, user_ptr<unsigned long> inp, user_ptr<unsigned long> outp, user_ptr<unsigned long> exp,
			 user_ptr<struct old_timespec32> tsp, user_ptr<void> sig);
long sys_ppoll_time32(user_ptr<struct pollfd> ufds, unsigned int nfds, user_ptr<struct old_timespec32> tsp,
		      user_ptr<const sigset_t> sigmask, size_t sigsetsize);
long sys_pselect6(int n, user_ptr<unsigned long> inp, user_ptr<unsigned long> outp, user_ptr<unsigned long> exp,
		  user_ptr<struct __kernel_timespec> tsp, user_ptr<void> sig);
long sys_ppoll(user_ptr<struct pollfd> ufds, unsigned int nfds, user_ptr<struct __kernel_timespec> tsp,
	       user_ptr<const sigset_t> sigmask, size_t sigsetsize);

// File status (fs/stat.cpp): 106 stat, 107 lstat, 108 fstat (the 64-byte
// record), 195 stat64, 196 lstat64, 197 fstat64, 327 fstatat64 (the
// 104-byte record), 397 statx.
struct stat;
struct stat64;
struct statx;
struct statfs;
struct ustat;
long sys_newstat(user_ptr<const char> filename, user_ptr<struct stat> statbuf);
long sys_newlstat(user_ptr<const char> filename, user_ptr<struct stat> statbuf);
long sys_newfstat(unsigned int fd, user_ptr<struct stat> statbuf);
long sys_stat64(user_ptr<const char> filename, user_ptr<struct stat64> statbuf);
long sys_lstat64(user_ptr<const char> filename, user_ptr<struct stat64> statbuf);
long sys_fstat64(unsigned long fd, user_ptr<struct stat64> statbuf);
long sys_fstatat64(int dfd, user_ptr<const char> filename, user_ptr<struct stat64> statbuf, int flag);
long sys_statx(int dfd, user_ptr<const char> filename, unsigned int flags, unsigned int mask,
	       user_ptr<struct statx> buffer);
// 85 readlink, 332 readlinkat: the link's text, not terminated.
long sys_readlink(user_ptr<const char> path, user_ptr<char> buf, int bufsiz);
long sys_readlinkat(int dfd, user_ptr<const char> pathname, user_ptr<char> buf, int bufsiz);

// Mode and owner changes (fs/attr_calls.cpp): 15 chmod, 94 fchmod,
// 333 fchmodat, 212 chown, 198 lchown, 207 fchown, 325 fchownat.
long sys_chmod(user_ptr<const char> filename, umode_t mode);
long sys_fchmod(unsigned int fd, umode_t mode);
long sys_fchmodat(int dfd, user_ptr<const char> filename, umode_t mode);
long sys_chown(user_ptr<const char> filename, uid_t user, gid_t group);
long sys_lchown(user_ptr<const char> filename, uid_t user, gid_t group);
long sys_fchown(unsigned int fd, uid_t user, gid_t group);
long sys_fchownat(int dfd, user_ptr<const char> filename, uid_t user, gid_t group, int flag);
// The same with 16-bit ids (kernel/uid16.cpp): 182 chown16, 16 lchown16,
// 95 fchown16.  Each id is the register's low 16 bits, 0xffff leaving it
// unchanged.
long sys_chown16(user_ptr<const char> filename, unsigned int user, unsigned int group);
long sys_lchown16(user_ptr<const char> filename, unsigned int user, unsigned int group);
long sys_fchown16(unsigned int fd, unsigned int user, unsigned int group);

// Size and allocation (fs/size_calls.cpp): 92 truncate, 93 ftruncate (the
// length a signed 32-bit value), 193 truncate64, 194 ftruncate64,
// 352 fallocate.
long sys_truncate(user_ptr<const char> path, long length);
long sys_ftruncate(unsigned int fd, long length);
long sys_truncate64(user_ptr<const char> path, loff_t length);
long sys_ftruncate64(unsigned int fd, loff_t length);
long sys_fallocate(int fd, int mode, loff_t offset, loff_t len);

// Access checks with the real ids (fs/access.cpp): 33 access,
// 334 faccessat, 439 faccessat2; and 111 vhangup.
long sys_access(user_ptr<const char> filename, int mode);
long sys_faccessat(int dfd, user_ptr<const char> filename, int mode);
long sys_faccessat2(int dfd, user_ptr<const char> filename, int mode, int flags);
long sys_vhangup(void);

// File times (fs/utimes.cpp): 412 utimensat, 348 utimensat_time32,
// 326 futimesat_time32, 269 utimes_time32.
long sys_utimensat(int dfd, user_ptr<const char> filename, user_ptr<const struct __kernel_timespec> utimes, int flags);
long sys_utimensat_time32(int dfd, user_ptr<const char> filename, user_ptr<const struct old_timespec32> utimes,
			  int flags);
long sys_futimesat_time32(int dfd, user_ptr<const char> filename, user_ptr<const struct old_timeval32> utimes);
long sys_utimes_time32(user_ptr<const char> filename, user_ptr<const struct old_timeval32> utimes);

// File-system statistics (fs/statfs.cpp): 62 ustat, 99 statfs, 100 fstatfs
// (the 64-byte record; 266 and 267 are above).
long sys_ustat(unsigned int dev, user_ptr<struct ustat> ubuf);
long sys_statfs(user_ptr<const char> pathname, user_ptr<struct statfs> buf);
long sys_fstatfs(unsigned int fd, user_ptr<struct statfs> buf);

// Descriptor tables (fs/file): 41 dup, 63 dup2, 358 dup3, 436 close_range.
long sys_dup(unsigned int fildes);
long sys_dup2(unsigned int oldfd, unsigned int newfd);
long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags);
long sys_pipe(user_ptr<int> fildes);
long sys_pipe2(user_ptr<int> fildes, int flags);
long sys_close_range(unsigned int fd, unsigned int max_fd, unsigned int flags);

// Directory listings (fs/readdir): 141 getdents (ovrin_dirent records),
// 217 getdents64.
struct ovrin_dirent;
struct dirent64;
long sys_getdents(unsigned int fd, user_ptr<struct ovrin_dirent> dirent, unsigned int count);
long sys_getdents64(unsigned int fd, user_ptr<struct dirent64> dirent, unsigned int count);
// File control (fs/fcntl): 55 fcntl, 221 fcntl64 (also the 64-bit lock
// records); I/O control (fs/ioctl): 54 ioctl.
long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_fcntl64(unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_flock(unsigned int fd, unsigned int cmd);

// File handles (fs/fhandle): 370 name_to_handle_at, 371 open_by_handle_at.
long sys_name_to_handle_at(int dfd, user_ptr<const char> name, user_ptr<void> handle, user_ptr<int> mnt_id, int flag);
long sys_open_by_handle_at(int mountdirfd, user_ptr<void> handle, int flags);

// Flushing (fs/sync): 36 sync, 118 fsync, 148 fdatasync, 341
// sync_file_range2 (flags before the range), 373 syncfs.
long sys_sync(void);
// Obsolete: warns and answers 0 (func 1 ends the caller).
long sys_bdflush(int func, long data);
// Disk quotas of the file system mounted from a block device.
long sys_quotactl(unsigned int cmd, user_ptr<const char> special, int id, user_ptr<void> addr);
long sys_fsync(unsigned int fd);
long sys_fdatasync(unsigned int fd);
long sys_sync_file_range2(int fd, unsigned int flags, loff_t offset, loff_t nbytes);
long sys_syncfs(int fd);

// Extended attributes (fs/xattr): 226-237, set, get, list and remove by
// path (following a final link or, the "l" forms, not) and descriptor.
long sys_setxattr(user_ptr<const char> pathname, user_ptr<const char> name, user_ptr<const void> value, size_t size,
		  int flags);
long sys_lsetxattr(user_ptr<const char> pathname, user_ptr<const char> name, user_ptr<const void> value, size_t size,
		   int flags);
long sys_fsetxattr(int fd, user_ptr<const char> name, user_ptr<const void> value, size_t size, int flags);
long sys_getxattr(user_ptr<const char> pathname, user_ptr<const char> name, user_ptr<void> value, size_t size);
long sys_lgetxattr(user_ptr<const char> pathname, user_ptr<const char> name, user_ptr<void> value, size_t size);
long sys_fgetxattr(int fd, user_ptr<const char> name, user_ptr<void> value, size_t size);
long sys_listxattr(user_ptr<const char> pathname, user_ptr<char> list, size_t size);
long sys_llistxattr(user_ptr<const char> pathname, user_ptr<char> list, size_t size);
long sys_flistxattr(int fd, user_ptr<char> list, size_t size);
long sys_removexattr(user_ptr<const char> pathname, user_ptr<const char> name);
long sys_lremovexattr(user_ptr<const char> pathname, user_ptr<const char> name);
long sys_fremovexattr(int fd, user_ptr<const char> name);
long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg);

// Opening and closing (fs/open): 5 open, 322 openat, 437 openat2, 8 creat,
// 6 close.
long sys_open(user_ptr<const char> filename, int flags, umode_t mode);
long sys_openat(int dfd, user_ptr<const char> filename, int flags, umode_t mode);
long sys_openat2(int dfd, user_ptr<const char> filename, user_ptr<struct open_how> how, size_t size);
long sys_creat(user_ptr<const char> pathname, umode_t mode);
long sys_close(unsigned int fd);
long sys_chdir(user_ptr<const char> filename);
long sys_fchdir(unsigned int fd);
long sys_chroot(user_ptr<const char> filename);

// Reading and writing (fs/read_write): 3 read, 4 write, 180 pread64,
// 181 pwrite64, 145 readv, 146 writev, 361 preadv, 362 pwritev,
// 392 preadv2, 393 pwritev2.  The vectored positioned calls take the
// offset as two words, low first.
long sys_read(unsigned int fd, user_ptr<char> buf, size_t count);
long sys_write(unsigned int fd, user_ptr<const char> buf, size_t count);
long sys_pread64(unsigned int fd, user_ptr<char> buf, size_t count, loff_t pos);
long sys_pwrite64(unsigned int fd, user_ptr<const char> buf, size_t count, loff_t pos);
long sys_readv(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen);
long sys_writev(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen);
long sys_preadv(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen, unsigned long pos_l,
		unsigned long pos_h);
long sys_pwritev(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h);
long sys_preadv2(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h, int flags);
long sys_pwritev2(unsigned long fd, user_ptr<const struct iovec> vec, unsigned long vlen, unsigned long pos_l,
		  unsigned long pos_h, int flags);

// Seeking and copying between files (fs/seek, fs/copy_range): 19 lseek,
// 140 _llseek, 187 sendfile, 239 sendfile64, 391 copy_file_range.
long sys_lseek(unsigned int fd, long offset, unsigned int whence);
long sys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low, user_ptr<loff_t> result,
		unsigned int whence);
long sys_sendfile(int out_fd, int in_fd, user_ptr<s32> offset, size_t count);
long sys_sendfile64(int out_fd, int in_fd, user_ptr<loff_t> offset, size_t count);
long sys_copy_file_range(int fd_in, user_ptr<loff_t> off_in, int fd_out, user_ptr<loff_t> off_out, size_t len,
			 unsigned int flags);

// Splicing (fs/splice): 340 splice, 342 tee, 343 vmsplice.
long sys_splice(int fd_in, user_ptr<loff_t> off_in, int fd_out, user_ptr<loff_t> off_out, size_t len,
		unsigned int flags);
long sys_tee(int fdin, int fdout, size_t len, unsigned int flags);
long sys_vmsplice(int fd, user_ptr<const struct iovec> uiov, unsigned long nr_segs, unsigned int flags);
// 422/240 futex (the timeout record with 64-bit or 32-bit seconds; for
// the requeue and wake-op operations the timeout word is a count);
// 338/339 set_robust_list and get_robust_list (kernel/futex).
long sys_futex(user_ptr<u32> uaddr, int op, u32 val, unsigned long utime, user_ptr<u32> uaddr2, u32 val3);
long sys_futex_time32(user_ptr<u32> uaddr, int op, u32 val, unsigned long utime, user_ptr<u32> uaddr2, u32 val3);
long sys_set_robust_list(user_ptr<struct robust_list_head> head, size_t len);
long sys_get_robust_list(int pid, user_ptr<user_ptr<struct robust_list_head>> head_ptr, user_ptr<size_t> len_ptr);
// 172 prctl (kernel/sys_prctl.cpp).
long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
// 383 seccomp (kernel/seccomp.cpp).
long sys_seccomp(unsigned int op, unsigned int flags, user_ptr<void> uargs);
// 398 rseq (kernel/rseq.cpp).
struct rseq;
long sys_rseq(user_ptr<struct rseq> rseq, u32 rseq_len, int flags, u32 sig);
// 51 acct (kernel/acct.cpp).
long sys_acct(user_ptr<const char> name);
// Keys (security/keys): 309 add_key, 310 request_key, 311 keyctl.
long sys_add_key(user_ptr<const char> _type, user_ptr<const char> _description, user_ptr<const void> _payload,
		 size_t plen, s32 ringid);
long sys_request_key(user_ptr<const char> _type, user_ptr<const char> _description, user_ptr<const char> _callout_info,
		     s32 destringid);
long sys_keyctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
// Performance events (kernel/events): 364 perf_event_open.
struct perf_event_attr;
long sys_perf_event_open(user_ptr<struct perf_event_attr> attr_uptr, pid_t pid, int cpu, int group_fd,
			 unsigned long flags);
// BPF (kernel/bpf): 386 bpf.
union bpf_attr;
long sys_bpf(int cmd, user_ptr<union bpf_attr> uattr, unsigned int size);
// Sockets (net/socket*): 281-297 socket ... recvmsg, 365 recvmmsg_time32,
// 366 accept4, 374 sendmmsg, 417 recvmmsg.
struct sockaddr;
struct user_msghdr;
struct mmsghdr;
long sys_socket(int family, int type, int protocol);
long sys_bind(int fd, user_ptr<struct sockaddr> umyaddr, int addrlen);
long sys_connect(int fd, user_ptr<struct sockaddr> uservaddr, int addrlen);
long sys_listen(int fd, int backlog);
long sys_accept(int fd, user_ptr<struct sockaddr> upeer_sockaddr, user_ptr<int> upeer_addrlen);
long sys_accept4(int fd, user_ptr<struct sockaddr> upeer_sockaddr, user_ptr<int> upeer_addrlen, int flags);
long sys_getsockname(int fd, user_ptr<struct sockaddr> usockaddr, user_ptr<int> usockaddr_len);
long sys_getpeername(int fd, user_ptr<struct sockaddr> usockaddr, user_ptr<int> usockaddr_len);
long sys_socketpair(int family, int type, int protocol, user_ptr<int> usockvec);
long sys_send(int fd, user_ptr<void> buff, size_t len, unsigned int flags);
long sys_sendto(int fd, user_ptr<void> buff, size_t len, unsigned int flags, user_ptr<struct sockaddr> addr,
		int addr_len);
long sys_recv(int fd, user_ptr<void> ubuf, size_t size, unsigned int flags);
long sys_recvfrom(int fd, user_ptr<void> ubuf, size_t size, unsigned int flags, user_ptr<struct sockaddr> addr,
		  user_ptr<int> addr_len);
long sys_shutdown(int fd, int how);
long sys_setsockopt(int fd, int level, int optname, user_ptr<char> optval, int optlen);
long sys_getsockopt(int fd, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen);
long sys_sendmsg(int fd, user_ptr<struct user_msghdr> msg, unsigned int flags);
long sys_recvmsg(int fd, user_ptr<struct user_msghdr> msg, unsigned int flags);
long sys_sendmmsg(int fd, user_ptr<struct mmsghdr> mmsg, unsigned int vlen, unsigned int flags);
long sys_recvmmsg(int fd, user_ptr<struct mmsghdr> mmsg, unsigned int vlen, unsigned int flags,
		  user_ptr<struct __kernel_timespec> timeout);
long sys_recvmmsg_time32(int fd, user_ptr<struct mmsghdr> mmsg, unsigned int vlen, unsigned int flags,
			 user_ptr<struct old_timespec32> timeout);

// Readiness descriptors (fs/eventpoll, fs/eventfd, fs/signalfd,
// fs/timerfd): 250 epoll_create, 251 epoll_ctl, 252 epoll_wait, 346
// epoll_pwait, 357 epoll_create1; 351 eventfd, 356 eventfd2; 349
// signalfd, 355 signalfd4; 350 timerfd_create, 411/353 timerfd_settime,
// 410/354 timerfd_gettime (64-bit and 32-bit time records).
struct epoll_event;
long sys_epoll_create(int size);
long sys_epoll_create1(int flags);
long sys_epoll_ctl(int epfd, int op, int fd, user_ptr<struct epoll_event> event);
long sys_epoll_wait(int epfd, user_ptr<struct epoll_event> events, int maxevents, int timeout);
long sys_epoll_pwait(int epfd, user_ptr<struct epoll_event> events, int maxevents, int timeout,
		     user_ptr<const sigset_t> sigmask, size_t sigsetsize);
long sys_eventfd(unsigned int count);
long sys_eventfd2(unsigned int count, int flags);
long sys_signalfd(int ufd, user_ptr<const sigset_t> user_mask, size_t sizemask);
long sys_signalfd4(int ufd, user_ptr<const sigset_t> user_mask, size_t sizemask, int flags);
long sys_timerfd_create(int clockid, int flags);
long sys_timerfd_settime(int ufd, int flags, user_ptr<const struct __kernel_itimerspec> utmr,
			 user_ptr<struct __kernel_itimerspec> otmr);
long sys_timerfd_gettime(int ufd, user_ptr<struct __kernel_itimerspec> otmr);
long sys_timerfd_settime32(int ufd, int flags, user_ptr<const struct old_itimerspec32> utmr,
			   user_ptr<struct old_itimerspec32> otmr);
long sys_timerfd_gettime32(int ufd, user_ptr<struct old_itimerspec32> otmr);
// Asynchronous I/O (fs/aio): 243 io_setup, 244 io_destroy, 245
// io_getevents_time32, 399 io_pgetevents_time32, 416 io_pgetevents, 246
// io_submit, 247 io_cancel.  A context is the address of its ring.
struct io_event;
struct iocb;
struct __aio_sigset;
long sys_io_setup(unsigned int nr_events, user_ptr<unsigned long> ctxp);
long sys_io_destroy(unsigned long ctx);
long sys_io_getevents_time32(unsigned long ctx_id, long min_nr, long nr, user_ptr<struct io_event> events,
			     user_ptr<struct old_timespec32> timeout);
long sys_io_pgetevents_time32(unsigned long ctx_id, long min_nr, long nr, user_ptr<struct io_event> events,
			      user_ptr<struct old_timespec32> timeout, user_ptr<const struct __aio_sigset> usig);
long sys_io_pgetevents(unsigned long ctx_id, long min_nr, long nr, user_ptr<struct io_event> events,
		       user_ptr<struct __kernel_timespec> timeout, user_ptr<const struct __aio_sigset> usig);
long sys_io_submit(unsigned long ctx_id, long nr, user_ptr<user_ptr<struct iocb>> iocbpp);
long sys_io_cancel(unsigned long ctx_id, user_ptr<struct iocb> iocb, user_ptr<struct io_event> result);
// io_uring (fs/io_uring): 425 io_uring_setup, 426 io_uring_enter, 427
// io_uring_register.
struct io_uring_params;
long sys_io_uring_setup(u32 entries, user_ptr<struct io_uring_params> params);
long sys_io_uring_enter(unsigned int fd, u32 to_submit, u32 min_complete, u32 flags, user_ptr<const void> argp,
			size_t argsz);
long sys_io_uring_register(unsigned int fd, unsigned int opcode, user_ptr<void> arg, unsigned int nr_args);
// File notification (fs/notify): 316 inotify_init, 360 inotify_init1, 317
// inotify_add_watch, 318 inotify_rm_watch; 367 fanotify_init, 368
// fanotify_mark (the mask a register pair).
long sys_inotify_init(void);
long sys_inotify_init1(int flags);
long sys_inotify_add_watch(int fd, user_ptr<const char> pathname, u32 mask);
long sys_inotify_rm_watch(int fd, s32 wd);
long sys_fanotify_init(unsigned int flags, unsigned int event_f_flags);
long sys_fanotify_mark(int fanotify_fd, unsigned int flags, u64 mask, int dfd, user_ptr<const char> pathname);

// POSIX message queues (ipc/mqueue_calls.cpp): 274 mq_open, 275
// mq_unlink, 276/418 mq_timedsend and 277/419 mq_timedreceive (32- and
// 64-bit absolute wall-clock timeouts), 278 mq_notify, 279 mq_getsetattr.
struct mq_attr;
long sys_mq_open(user_ptr<const char> u_name, int oflag, umode_t mode, user_ptr<struct mq_attr> u_attr);
long sys_mq_unlink(user_ptr<const char> u_name);
long sys_mq_timedsend(int mqdes, user_ptr<const char> u_msg_ptr, size_t msg_len, unsigned int msg_prio,
		      user_ptr<const struct __kernel_timespec> u_abs_timeout);
long sys_mq_timedreceive(int mqdes, user_ptr<char> u_msg_ptr, size_t msg_len, user_ptr<unsigned int> u_msg_prio,
			 user_ptr<const struct __kernel_timespec> u_abs_timeout);
long sys_mq_timedsend_time32(int mqdes, user_ptr<const char> u_msg_ptr, size_t msg_len, unsigned int msg_prio,
			     user_ptr<const struct old_timespec32> u_abs_timeout);
long sys_mq_timedreceive_time32(int mqdes, user_ptr<char> u_msg_ptr, size_t msg_len, user_ptr<unsigned int> u_msg_prio,
				user_ptr<const struct old_timespec32> u_abs_timeout);
long sys_mq_notify(int mqdes, user_ptr<const struct sigevent> u_notification);
long sys_mq_getsetattr(int mqdes, user_ptr<const struct mq_attr> u_mqstat, user_ptr<struct mq_attr> u_omqstat);

// System V IPC (ipc/msg.cpp, ipc/sem.cpp, ipc/shm.cpp): 301-304 messages,
// 298-300, 312 and 420 semaphores, 305-308 shared memory.  The control
// calls take the record version in the command (bit 0x100).
struct msgbuf;
struct sembuf;
long sys_msgget(int key, int msgflg);
long sys_msgsnd(int msqid, user_ptr<struct msgbuf> msgp, size_t msgsz, int msgflg);
long sys_msgrcv(int msqid, user_ptr<struct msgbuf> msgp, size_t msgsz, long msgtyp, int msgflg);
long sys_old_msgctl(int msqid, int cmd, user_ptr<void> buf);
long sys_semget(int key, int nsems, int semflg);
long sys_semop(int semid, user_ptr<struct sembuf> tsops, unsigned int nsops);
long sys_semtimedop(int semid, user_ptr<struct sembuf> tsops, unsigned int nsops,
		    user_ptr<const struct __kernel_timespec> timeout);
long sys_semtimedop_time32(int semid, user_ptr<struct sembuf> tsops, unsigned int nsops,
			   user_ptr<const struct old_timespec32> timeout);
long sys_old_semctl(int semid, int semnum, int cmd, unsigned long arg);
long sys_shmget(int key, size_t size, int shmflg);
long sys_shmat(int shmid, user_ptr<char> shmaddr, int shmflg);
long sys_shmdt(user_ptr<char> shmaddr);
long sys_old_shmctl(int shmid, int cmd, user_ptr<void> buf);

__END_DECLS
