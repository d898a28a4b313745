/* Perf events of every type: counters, samplers, tracepoints, raw and
 * breakpoint events, in groups, with their ioctls and ring mappings. */
#include <ovrin/mman.h>
#include <ovrin/perf_event.h>

#include "calls.h"

static __u32 attr(struct fz_gen *g, struct fz_call *c, int slot_group)
{
	static const __u32 types[] = {PERF_TYPE_HARDWARE,
				      PERF_TYPE_SOFTWARE,
				      PERF_TYPE_TRACEPOINT,
				      PERF_TYPE_HW_CACHE,
				      PERF_TYPE_RAW,
				      PERF_TYPE_BREAKPOINT,
				      PERF_TYPE_SOFTWARE,
				      PERF_TYPE_SOFTWARE,
				      6,
				      7,
				      8,
				      9,
				      0x7fffffff};
	FZ_VALS_DEF(sizes, PERF_ATTR_SIZE_VER0, 72, 80, 96, 104, PERF_ATTR_SIZE_VER6, 128, 0, 4096);
	FZ_VALS_DEF(sample, PERF_SAMPLE_IP, PERF_SAMPLE_TID, PERF_SAMPLE_TIME, PERF_SAMPLE_ADDR, PERF_SAMPLE_READ,
		    PERF_SAMPLE_CALLCHAIN, PERF_SAMPLE_ID, PERF_SAMPLE_CPU, PERF_SAMPLE_PERIOD, PERF_SAMPLE_STREAM_ID,
		    PERF_SAMPLE_RAW, PERF_SAMPLE_BRANCH_STACK, PERF_SAMPLE_REGS_USER, PERF_SAMPLE_STACK_USER,
		    PERF_SAMPLE_WEIGHT, PERF_SAMPLE_DATA_SRC, PERF_SAMPLE_IDENTIFIER, PERF_SAMPLE_TRANSACTION,
		    PERF_SAMPLE_REGS_INTR, PERF_SAMPLE_PHYS_ADDR, PERF_SAMPLE_CGROUP);
	FZ_VALS_DEF(format, PERF_FORMAT_TOTAL_TIME_ENABLED, PERF_FORMAT_TOTAL_TIME_RUNNING, PERF_FORMAT_ID,
		    PERF_FORMAT_GROUP, PERF_FORMAT_LOST);
	(void)slot_group;
	__u32 at = fz_space(g, c, 136);
	__u32 type = types[fz_below(g, sizeof types / sizeof types[0])];
	__u32 size = fz_chance(g, 80) ? PERF_ATTR_SIZE_VER6 : fz_pick(g, &sizes);
	__u64 config;
	switch (type) {
	case PERF_TYPE_HARDWARE:
		config = fz_below(g, PERF_COUNT_HW_MAX + 1);
		break;
	case PERF_TYPE_SOFTWARE:
		config = fz_below(g, PERF_COUNT_SW_MAX + 1);
		break;
	case PERF_TYPE_HW_CACHE:
		config = fz_below(g, 8);
		config |= fz_below(g, 4) << 8;
		config |= fz_below(g, 3) << 16;
		break;
	case PERF_TYPE_TRACEPOINT:
		config = fz_chance(g, 80) ? 1 + fz_below(g, 600) : fz_word(g);
		break;
	default:
		config = fz_chance(g, 50) ? fz_below(g, 256) : fz_word(g);
		break;
	}
	fz_put32(c, at, type);
	fz_put32(c, at + 4, size);
	fz_put64(c, at + 8, config);
	/* Sample periods that do not turn into an interrupt storm. */
	fz_put64(c, at + 16, fz_chance(g, 50) ? 0 : fz_chance(g, 80) ? 10000 + fz_below(g, 1000000) : fz_word(g));
	fz_put64(c, at + 24, fz_chance(g, 50) ? 0 : fz_flags(g, &sample));
	fz_put64(c, at + 32, fz_chance(g, 50) ? 0 : fz_flags(g, &format));
	/* The flag word: disabled, inherit, exclude_kernel and the rest. */
	__u64 flags = fz_chance(g, 30) ? 1 : fz_rand(g) & 0x3ffffffu;
	if (fz_chance(g, 70))
		flags &= ~(1ull << 10); /* freq stays off mostly */
	fz_put64(c, at + 40, flags);
	fz_put32(c, at + 48, fz_chance(g, 70) ? 0 : fz_below(g, 64));
	fz_put32(c, at + 52, type == PERF_TYPE_BREAKPOINT ? 1 + fz_below(g, 4) : 0);
	fz_put64(c, at + 56, type == PERF_TYPE_BREAKPOINT ? FZ_DATA + 4 * fz_below(g, 64) : fz_word(g));
	fz_put64(c, at + 64, type == PERF_TYPE_BREAKPOINT ? 1u << fz_below(g, 4) : fz_word(g));
	fz_put64(c, at + 72, fz_chance(g, 80) ? 0 : fz_word(g));
	fz_put32(c, at + 80, fz_chance(g, 80) ? 0 : fz_rand(g));
	fz_put32(c, at + 84, fz_chance(g, 80) ? 0 : fz_below(g, 12));
	fz_put64(c, at + 88, fz_chance(g, 80) ? 0 : fz_rand(g));
	fz_put32(c, at + 96, fz_chance(g, 80) ? 0 : fz_rand(g));
	fz_put32(c, at + 100, 0);
	return at;
}

static void b_perf_open(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, PERF_FLAG_FD_NO_GROUP, PERF_FLAG_FD_OUTPUT, PERF_FLAG_PID_CGROUP, PERF_FLAG_FD_CLOEXEC);
	fz_arg(c, 0, fz_ptr_or_bad(g, c, attr(g, c, 0), 136));
	if (fz_chance(g, 15))
		fz_arg(c, 1, (__u32)-1);
	else
		fz_arg_pid(g, c, 1);
	fz_arg(c, 2, fz_chance(g, 60) ? (__u32)-1 : fz_int(g, 0, 1));
	int s = fz_slot_of(g, FZ_KM(FZ_K_PERF));
	if (s >= 0 && fz_chance(g, 40))
		fz_arg_slot(c, 3, (unsigned int)s);
	else
		fz_arg(c, 3, (__u32)-1);
	fz_arg(c, 4, fz_chance(g, 70) ? 0 : fz_flags(g, &flags));
	fz_ret_new(g, c, FZ_K_PERF, 0);
}

static void b_perf_ioctl(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(cmds, PERF_EVENT_IOC_ENABLE, PERF_EVENT_IOC_DISABLE, PERF_EVENT_IOC_REFRESH, PERF_EVENT_IOC_RESET,
		    PERF_EVENT_IOC_PERIOD, PERF_EVENT_IOC_SET_OUTPUT, PERF_EVENT_IOC_SET_FILTER, PERF_EVENT_IOC_ID,
		    PERF_EVENT_IOC_SET_BPF, PERF_EVENT_IOC_PAUSE_OUTPUT, PERF_EVENT_IOC_QUERY_BPF,
		    PERF_EVENT_IOC_MODIFY_ATTRIBUTES);
	__u32 cmd = fz_pick(g, &cmds);
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_PERF));
	fz_arg(c, 1, cmd);
	__u32 buf = fz_space(g, c, 136);
	if (cmd == PERF_EVENT_IOC_SET_OUTPUT) {
		int s = fz_slot_of(g, FZ_KM(FZ_K_PERF));
		if (s >= 0)
			fz_arg_slot(c, 2, (unsigned int)s);
		else
			fz_arg(c, 2, (__u32)-1);
	} else if (cmd == PERF_EVENT_IOC_SET_BPF) {
		int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_PROG));
		if (s >= 0)
			fz_arg_slot(c, 2, (unsigned int)s);
		else
			fz_arg(c, 2, (__u32)-1);
	} else if (cmd == PERF_EVENT_IOC_SET_FILTER) {
		static const char *const filters[] = {"prev_pid == 1", "common_pid != 0 && comm ~ \"fz*\"", "bogus ((",
						      "filter 0x1000/0x100@/bin/x", ""};
		fz_arg(c, 2, fz_string(g, c, filters[fz_below(g, 5)]));
	} else if (cmd == PERF_EVENT_IOC_MODIFY_ATTRIBUTES) {
		fz_arg(c, 2, fz_ptr_or_bad(g, c, attr(g, c, 0), 136));
	} else if (cmd == PERF_EVENT_IOC_PERIOD || cmd == PERF_EVENT_IOC_ID || cmd == PERF_EVENT_IOC_QUERY_BPF) {
		fz_put64(c, buf, fz_chance(g, 70) ? 10000 + fz_below(g, 100000) : fz_word(g));
		fz_put32(c, buf + 8, 4);
		fz_arg(c, 2, fz_ptr_or_bad(g, c, buf, 16));
	} else {
		fz_arg(c, 2, fz_chance(g, 70) ? fz_below(g, 2) : fz_word(g)); /* PERF_IOC_FLAG_GROUP and counts */
	}
}

static void b_perf_mmap(struct fz_gen *g, struct fz_call *c)
{
	/* One page of header and a power of two of data pages. */
	fz_arg(c, 0, 0);
	fz_arg(c, 1, fz_chance(g, 85) ? 4096u * (1 + (1u << fz_below(g, 4))) : fz_play_len(g));
	fz_arg(c, 2, fz_chance(g, 80) ? PROT_READ | PROT_WRITE : PROT_READ);
	fz_arg(c, 3, MAP_SHARED);
	fz_arg_fd(g, c, 4, FZ_KM(FZ_K_PERF));
	fz_arg(c, 5, 0);
	fz_ret_new(g, c, FZ_K_ADDR, 0);
}

FZ_TABLE(fz_perf_table, "perf", {SC(perf_event_open), .weight = 20, .nargs = 5, .build = b_perf_open},
	 {SV(ioctl, "perf"), .weight = 14, .nargs = 3, .build = b_perf_ioctl},
	 {SV(mmap2, "perf"), .weight = 4, .nargs = 6, .build = b_perf_mmap},
	 {SV(read, "perf"), .weight = 6, ARGS(A_FD(FZ_KM(FZ_K_PERF)), A_OUT(2, 1024), A_LEN)}, );
