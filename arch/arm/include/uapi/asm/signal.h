// Signal numbers, handler flags, the signal set, the alternate-stack
// description and the siginfo record as user programs see them.
#pragma once

#ifndef __ASSEMBLY__
#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#endif

#include <uapi/ovrin/signal_numbers.h>

#define _NSIG_BPW 32
#define _NSIG_WORDS (_NSIG / _NSIG_BPW)

#ifndef __ASSEMBLY__
typedef struct {
	unsigned long sig[_NSIG_WORDS];
} sigset_t;

typedef void (*__sighandler_t)(int);
typedef void (*__sigrestore_t)(void);

// Signals 1 to 32: the mask of the calls that predate the 64-signal set.
typedef unsigned long old_sigset_t;

// The record of the old sigaction call.
struct old_sigaction {
	__sighandler_t sa_handler;
	old_sigset_t sa_mask;
	unsigned long sa_flags;
	__sigrestore_t sa_restorer;
};
static_assert(sizeof(struct old_sigaction) == 16, "old_sigaction is four words");
static_assert(__builtin_offsetof(struct old_sigaction, sa_flags) == 8, "sa_flags after the mask");

typedef struct sigaltstack {
	user_ptr<void> ss_sp;
	int ss_flags;
	size_t ss_size;
} stack_t;

typedef union sigval {
	int sival_int;
	user_ptr<void> sival_ptr;
} sigval_t;

// 128 bytes whatever the signal: a 12-byte head and the fields of the
// record's layout; what follows the first 32 bytes is always zero.
typedef struct siginfo {
	int si_signo;
	int si_errno;
	int si_code;
	union {
		int _pad[29];
		struct {
			int _pid;
			u32 _uid;
		} _kill;
		struct {
			int _tid;
			int _overrun;
			sigval_t _sigval;
			int _sys_private;
		} _timer;
		struct {
			int _pid;
			u32 _uid;
			sigval_t _sigval;
		} _rt;
		struct {
			int _pid;
			u32 _uid;
			int _status;
			long _utime;
			long _stime;
		} _sigchld;
		struct {
			user_ptr<void> _addr;
			union {
				short _addr_lsb;
				struct {
					char _dummy_bnd[4];
					user_ptr<void> _lower;
					user_ptr<void> _upper;
				} _addr_bnd;
				struct {
					char _dummy_pkey[4];
					u32 _pkey;
				} _addr_pkey;
			};
		} _sigfault;
		struct {
			long _band;
			int _fd;
		} _sigpoll;
		struct {
			user_ptr<void> _call_addr;
			int _syscall;
			unsigned int _arch;
		} _sigsys;
	} _sifields;
} siginfo_t;
#define si_pid _sifields._kill._pid
#define si_uid _sifields._kill._uid
#define si_tid _sifields._timer._tid
#define si_overrun _sifields._timer._overrun
#define si_sys_private _sifields._timer._sys_private
#define si_status _sifields._sigchld._status
#define si_utime _sifields._sigchld._utime
#define si_stime _sifields._sigchld._stime
#define si_value _sifields._rt._sigval
#define si_addr _sifields._sigfault._addr
#define si_addr_lsb _sifields._sigfault._addr_lsb
#define si_lower _sifields._sigfault._addr_bnd._lower
#define si_upper _sifields._sigfault._addr_bnd._upper
#define si_pkey _sifields._sigfault._addr_pkey._pkey
#define si_band _sifields._sigpoll._band
#define si_fd _sifields._sigpoll._fd
#define si_call_addr _sifields._sigsys._call_addr

// How a POSIX timer tells of its expiry.
#define SIGEV_SIGNAL 0
#define SIGEV_NONE 1
#define SIGEV_THREAD 2
#define SIGEV_THREAD_ID 4

typedef struct sigevent {
	sigval_t sigev_value;
	int sigev_signo;
	int sigev_notify;
	union {
		int _pad[13];
		int _tid;
		struct {
			user_ptr<void> _function;
			user_ptr<void> _attribute;
		} _sigev_thread;
	} _sigev_un;
} sigevent_t;
static_assert(sizeof(struct sigevent) == 64, "sigevent is 64 bytes");
static_assert(__builtin_offsetof(struct sigevent, _sigev_un) == 12, "the thread id at 12");
#define si_syscall _sifields._sigsys._syscall
#define si_arch _sifields._sigsys._arch

static_assert(sizeof(sigset_t) == 8, "64 signal bits");
static_assert(sizeof(stack_t) == 12, "stack_t is three words");
static_assert(sizeof(siginfo_t) == 128, "siginfo is 128 bytes");
static_assert(__builtin_offsetof(siginfo_t, si_pid) == 12 && __builtin_offsetof(siginfo_t, si_uid) == 16,
	      "kill layout");
static_assert(__builtin_offsetof(siginfo_t, si_value) == 20 && __builtin_offsetof(siginfo_t, si_sys_private) == 24,
	      "timer and rt layouts");
static_assert(__builtin_offsetof(siginfo_t, si_status) == 20 && __builtin_offsetof(siginfo_t, si_stime) == 28,
	      "child layout");
static_assert(__builtin_offsetof(siginfo_t, si_addr_lsb) == 16 && __builtin_offsetof(siginfo_t, si_lower) == 20 &&
		      __builtin_offsetof(siginfo_t, si_upper) == 24 && __builtin_offsetof(siginfo_t, si_pkey) == 20,
	      "fault layouts");
static_assert(__builtin_offsetof(siginfo_t, si_fd) == 16 && __builtin_offsetof(siginfo_t, si_arch) == 20,
	      "poll and sys layouts");
#endif
