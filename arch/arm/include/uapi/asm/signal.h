// Signal numbers, handler flags, the signal set, the alternate-stack
// description and the siginfo record as user programs see them.
#pragma once

#ifndef __ASSEMBLY__
#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#endif

#define _NSIG 64
#define _NSIG_BPW 32
#define _NSIG_WORDS (_NSIG / _NSIG_BPW)

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGBUS 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGUSR1 10
#define SIGSEGV 11
#define SIGUSR2 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGCHLD 17
#define SIGCONT 18
#define SIGSTOP 19

#define SA_NOCLDSTOP 0x00000001
#define SA_NOCLDWAIT 0x00000002
#define SA_SIGINFO 0x00000004
#define SA_THIRTYTWO 0x02000000
#define SA_RESTORER 0x04000000
#define SA_ONSTACK 0x08000000
#define SA_RESTART 0x10000000
#define SA_NODEFER 0x40000000
#define SA_RESETHAND 0x80000000

#define SS_ONSTACK 1
#define SS_DISABLE 2
#define SS_AUTODISARM (1U << 31)

#ifndef __ASSEMBLY__
typedef struct {
	unsigned long sig[_NSIG_WORDS];
} sigset_t;

typedef void (*__sighandler_t)(int);
typedef void (*__sigrestore_t)(void);

typedef struct sigaltstack {
	user_ptr<void> ss_sp;
	int ss_flags;
	size_t ss_size;
} stack_t;

// 128 bytes whatever the signal; the kernel fills the head and the fault
// address, the signal core the rest.
typedef struct siginfo {
	int si_signo;
	int si_errno;
	int si_code;
	union {
		int _pad[29];
		struct {
			user_ptr<void> _addr;
		} _sigfault;
	} _sifields;
} siginfo_t;
#define si_addr _sifields._sigfault._addr

static_assert(sizeof(sigset_t) == 8, "64 signal bits");
static_assert(sizeof(stack_t) == 12, "stack_t is three words");
static_assert(sizeof(siginfo_t) == 128, "siginfo is 128 bytes");
#endif
