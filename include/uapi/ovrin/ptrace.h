/* Process tracing as user programs see it: the requests of ptrace, its
 * options and events, the user-area offsets of this processor and the
 * records some requests read or write. */
#pragma once

#include "types.h"

/* Requests served for every processor. */
#define PTREQ_TRACEME 0
#define PTREQ_PEEKTEXT 1
#define PTREQ_PEEKDATA 2
#define PTREQ_POKETEXT 4
#define PTREQ_POKEDATA 5
#define PTREQ_CONT 7
#define PTREQ_KILL 8
#define PTREQ_SINGLESTEP 9
#define PTREQ_ATTACH 16
#define PTREQ_DETACH 17
#define PTREQ_OLDSETOPTIONS 21
#define PTREQ_SYSCALL 24
#define PTREQ_SETOPTIONS 0x4200
#define PTREQ_GETEVENTMSG 0x4201
#define PTREQ_GETSIGINFO 0x4202
#define PTREQ_SETSIGINFO 0x4203
#define PTREQ_GETREGSET 0x4204
#define PTREQ_SETREGSET 0x4205
#define PTREQ_SEIZE 0x4206
#define PTREQ_INTERRUPT 0x4207
#define PTREQ_LISTEN 0x4208
#define PTREQ_PEEKSIGINFO 0x4209
#define PTREQ_GETSIGMASK 0x420a
#define PTREQ_SETSIGMASK 0x420b
#define PTREQ_SECCOMP_GET_FILTER 0x420c
#define PTREQ_SECCOMP_GET_METADATA 0x420d
#define PTREQ_GET_SYSCALL_INFO 0x420e

/* Requests of this processor. */
#define PTREQ_PEEKUSR 3
#define PTREQ_POKEUSR 6
#define PTREQ_GETREGS 12
#define PTREQ_SETREGS 13
#define PTREQ_GETFPREGS 14
#define PTREQ_SETFPREGS 15
#define PTREQ_GET_THREAD_AREA 22
#define PTREQ_SET_SYSCALL 23
#define PTREQ_GETVFPREGS 27
#define PTREQ_SETVFPREGS 28

/* Options (SETOPTIONS, SEIZE). */
#define PTOPT_TRACESYSGOOD 0x01
#define PTOPT_TRACEFORK 0x02
#define PTOPT_TRACEVFORK 0x04
#define PTOPT_TRACECLONE 0x08
#define PTOPT_TRACEEXEC 0x10
#define PTOPT_TRACEVFORKDONE 0x20
#define PTOPT_TRACEEXIT 0x40
#define PTOPT_TRACESECCOMP 0x80
#define PTOPT_EXITKILL 0x100000
#define PTOPT_SUSPEND_SECCOMP 0x200000
#define PTOPT_MASK 0x3000ff

/* Events: a stop code of SIGTRAP | (event << 8). */
#define PTEV_FORK 1
#define PTEV_VFORK 2
#define PTEV_CLONE 3
#define PTEV_EXEC 4
#define PTEV_VFORK_DONE 5
#define PTEV_EXIT 6
#define PTEV_SECCOMP 7
#define PTEV_STOP 128

/* The user area of PEEKUSR and POKEUSR: the 18 frame words, then zeros up
 * to its end; three words past it name the traced space's layout. */
#define PTUSR_REG(n) ((n)*4)
#define PTUSR_PC PTUSR_REG(15)
#define PTUSR_CPSR PTUSR_REG(16)
#define PTUSR_ORIG_R0 PTUSR_REG(17)
#define PTUSR_SIZE 0x128
#define PTUSR_TEXT_ADDR 0x10000
#define PTUSR_DATA_ADDR 0x10004
#define PTUSR_TEXT_END_ADDR 0x10008

/* Register-set note types (GETREGSET, SETREGSET). */
#define PTNOTE_PRSTATUS 1
#define PTNOTE_PRFPREG 2
#define PTNOTE_ARM_VFP 0x400

/* GET_SYSCALL_INFO. */
#define SYSINFO_NONE 0
#define SYSINFO_ENTRY 1
#define SYSINFO_EXIT 2
#define SYSINFO_SECCOMP 3
#define SYSINFO_ARCH_ARM 0x40000028u

struct ptrace_syscall_info {
	__u8 op;
	__u8 pad[3];
	__u32 arch;
	__u64 instruction_pointer;
	__u64 stack_pointer;
	union {
		struct {
			__u64 nr;
			__u64 args[6];
		} entry;
		struct {
			__s64 rval;
			__u8 is_error;
		} exit;
		struct {
			__u64 nr;
			__u64 args[6];
			__u32 ret_data;
		} seccomp;
	};
};

/* PEEKSIGINFO: which queued signals to copy. */
#define PTRACE_PEEKSIGINFO_SHARED 0x1

struct ptrace_peeksiginfo_args {
	__u64 off;
	__u32 flags;
	__s32 nr;
};
