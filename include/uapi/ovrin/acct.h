/* Process accounting: the record written for every process that ends
 * while accounting is on (format version 3, 64 bytes). */
#pragma once

#include "types.h"

/* 13-bit mantissa, base-8 exponent in the top three bits. */
typedef __u16 comp_t;

#define ACCT_COMM 16
#define ACCT_VERSION 3

/* ac_flag: forked without executing a program, used superuser
 * privileges, dumped core, killed by a signal. */
#define AFORK 0x01
#define ASU 0x02
#define ACORE 0x08
#define AXSIG 0x10

struct acct_v3 {
	char ac_flag;
	char ac_version;
	__u16 ac_tty;
	__u32 ac_exitcode;
	__u32 ac_uid;
	__u32 ac_gid;
	__u32 ac_pid;
	__u32 ac_ppid;
	__u32 ac_btime;
	float ac_etime;
	comp_t ac_utime;
	comp_t ac_stime;
	comp_t ac_mem;
	comp_t ac_io;
	comp_t ac_rw;
	comp_t ac_minflt;
	comp_t ac_majflt;
	comp_t ac_swaps;
	char ac_comm[ACCT_COMM];
};

__uapi_check(sizeof(struct acct_v3) == 64, "an accounting record is 64 bytes");
