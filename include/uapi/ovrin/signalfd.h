/* signalfd: the record a read returns, one per signal (128 bytes).  The
 * fields a signal's kind does not fill are zero; the 64-bit ones carry
 * 32-bit values sign-extended. */
#pragma once

#include "types.h"

struct signalfd_siginfo {
	__u32 ssi_signo;
	__s32 ssi_errno;
	__s32 ssi_code;
	__u32 ssi_pid;
	__u32 ssi_uid;
	__s32 ssi_fd;
	__u32 ssi_tid;
	__u32 ssi_band;
	__u32 ssi_overrun;
	__u32 ssi_trapno;
	__s32 ssi_status;
	__s32 ssi_int;
	__u64 ssi_ptr;
	__u64 ssi_utime;
	__u64 ssi_stime;
	__u64 ssi_addr;
	__u16 ssi_addr_lsb;
	__u16 __pad2;
	__s32 ssi_syscall;
	__u64 ssi_call_addr;
	__u32 ssi_arch;
	__u8 __pad[28];
};

__uapi_check(sizeof(struct signalfd_siginfo) == 128, "signalfd_siginfo");
__uapi_check(__uapi_offset(struct signalfd_siginfo, ssi_ptr) == 48, "ssi_ptr");
__uapi_check(__uapi_offset(struct signalfd_siginfo, ssi_addr_lsb) == 80, "ssi_addr_lsb");
__uapi_check(__uapi_offset(struct signalfd_siginfo, ssi_call_addr) == 88, "ssi_call_addr");
__uapi_check(__uapi_offset(struct signalfd_siginfo, ssi_arch) == 96, "ssi_arch");
