/* The record sysinfo fills. */
#pragma once

#ifndef __ASSEMBLY__
#include "types.h"

/* Loads are fixed-point with this many fraction bits. */
#define SI_LOAD_SHIFT 16

struct sysinfo {
	__kernel_long_t uptime;
	__kernel_ulong_t loads[3];
	__kernel_ulong_t totalram;
	__kernel_ulong_t freeram;
	__kernel_ulong_t sharedram;
	__kernel_ulong_t bufferram;
	__kernel_ulong_t totalswap;
	__kernel_ulong_t freeswap;
	__u16 procs;
	__u16 pad;
	__kernel_ulong_t totalhigh;
	__kernel_ulong_t freehigh;
	__u32 mem_unit;
	char _f[8];
};

__uapi_check(sizeof(struct sysinfo) == 64, "sysinfo is 64 bytes");
__uapi_check(__uapi_offset(struct sysinfo, procs) == 40 && __uapi_offset(struct sysinfo, mem_unit) == 52,
	     "sysinfo layout");
#endif
