/* Signals as user programs see them: numbers, handler flags, the mask
 * operations, the record rt_sigaction takes and the siginfo record a
 * handler is given. */
#pragma once

#include "signal_numbers.h"

/* si_code values. */
#define SI_USER 0
#define SI_KERNEL 0x80
#define SI_QUEUE -1
#define SI_TIMER -2
#define SI_MESGQ -3
#define SI_ASYNCIO -4
#define SI_SIGIO -5
#define SI_TKILL -6
#define ILL_ILLOPC 1
#define ILL_ILLOPN 2
#define ILL_ILLADR 3
#define ILL_ILLTRP 4
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_OBJERR 3
#define FPE_FLTDIV 3
#define FPE_FLTOVF 4
#define FPE_FLTUND 5
#define FPE_FLTRES 6
#define FPE_FLTINV 7
#define TRAP_BRKPT 1
#define TRAP_TRACE 2
#define CLD_EXITED 1
#define CLD_KILLED 2
#define CLD_DUMPED 3
#define CLD_TRAPPED 4
#define CLD_STOPPED 5
#define CLD_CONTINUED 6

#ifndef __ASSEMBLY__
#include "types.h"

typedef void (*__sighandler_t)(int);
typedef void (*__sigrestore_t)(void);

#define SIG_DFL ((__sighandler_t)0)
#define SIG_IGN ((__sighandler_t)1)
#define SIG_ERR ((__sighandler_t)-1)

/* Bit n - 1 of the set stands for signal n. */
typedef struct {
	unsigned long sig[_NSIG / 32];
} sigset_t;

/* What rt_sigaction reads and writes; its size argument is sizeof(sigset_t). */
struct sigaction {
	__sighandler_t sa_handler;
	unsigned long sa_flags;
	__sigrestore_t sa_restorer;
	sigset_t sa_mask;
};

/* The record of the old sigaction call: signals 1 to 32 only. */
typedef unsigned long old_sigset_t;
struct old_sigaction {
	__sighandler_t sa_handler;
	old_sigset_t sa_mask;
	unsigned long sa_flags;
	__sigrestore_t sa_restorer;
};

typedef struct sigaltstack {
	void *ss_sp;
	int ss_flags;
	__kernel_size_t ss_size;
} stack_t;

union sigval {
	int sival_int;
	void *sival_ptr;
};

/* 128 bytes whatever the signal; which member is filled depends on the
 * signal and si_code. */
typedef struct siginfo {
	int si_signo;
	int si_errno;
	int si_code;
	union {
		int _pad[29];
		struct {
			__kernel_pid_t _pid;
			__kernel_uid_t _uid;
		} _kill;
		struct {
			__kernel_timer_t _tid;
			int _overrun;
			union sigval _sigval;
		} _timer;
		struct {
			__kernel_pid_t _pid;
			__kernel_uid_t _uid;
			union sigval _sigval;
		} _rt;
		struct {
			__kernel_pid_t _pid;
			__kernel_uid_t _uid;
			int _status;
			__kernel_long_t _utime;
			__kernel_long_t _stime;
		} _sigchld;
		struct {
			void *_addr;
		} _sigfault;
		/* SIGSYS of a secure-computing trap: where the call was made,
		 * the call and the architecture. */
		struct {
			void *_call_addr;
			int _syscall;
			unsigned int _arch;
		} _sigsys;
	} _sifields;
} siginfo_t;
#define si_pid _sifields._kill._pid
#define si_uid _sifields._kill._uid
#define si_status _sifields._sigchld._status
#define si_value _sifields._rt._sigval
#define si_addr _sifields._sigfault._addr
#define si_call_addr _sifields._sigsys._call_addr
#define si_syscall _sifields._sigsys._syscall
#define si_arch _sifields._sigsys._arch
#define si_tid _sifields._timer._tid
#define si_overrun _sifields._timer._overrun

/* How a POSIX timer tells of its expiry. */
#define SIGEV_SIGNAL 0
#define SIGEV_NONE 1
#define SIGEV_THREAD 2
#define SIGEV_THREAD_ID 4

typedef struct sigevent {
	union sigval sigev_value;
	int sigev_signo;
	int sigev_notify;
	union {
		int _pad[13];
		int _tid;
		struct {
			void (*_function)(union sigval);
			void *_attribute;
		} _sigev_thread;
	} _sigev_un;
} sigevent_t;
#define sigev_notify_thread_id _sigev_un._tid

__uapi_check(sizeof(sigset_t) == 8, "64 signal bits");
__uapi_check(sizeof(struct sigevent) == 64, "sigevent record");
__uapi_check(sizeof(struct sigaction) == 20, "rt_sigaction record");
__uapi_check(__uapi_offset(struct sigaction, sa_mask) == 12, "sa_mask");
__uapi_check(sizeof(struct old_sigaction) == 16, "old sigaction record");
__uapi_check(sizeof(stack_t) == 12, "stack_t is three words");
__uapi_check(sizeof(siginfo_t) == 128, "siginfo is 128 bytes");
__uapi_check(__uapi_offset(siginfo_t, _sifields) == 12, "siginfo head");
#endif
