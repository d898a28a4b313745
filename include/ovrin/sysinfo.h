// The system summary of the sysinfo call (user ABI).
#pragma once

#include <ovrin/types.h>

struct sysinfo {
	long uptime;
	unsigned long loads[3];
	unsigned long totalram;
	unsigned long freeram;
	unsigned long sharedram;
	unsigned long bufferram;
	unsigned long totalswap;
	unsigned long freeswap;
	u16 procs;
	u16 pad;
	unsigned long totalhigh;
	unsigned long freehigh;
	u32 mem_unit;
	char _f[8];
};
static_assert(sizeof(struct sysinfo) == 64);
static_assert(__builtin_offsetof(struct sysinfo, totalswap) == 32 && __builtin_offsetof(struct sysinfo, procs) == 40);
