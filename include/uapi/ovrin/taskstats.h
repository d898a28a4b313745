/* Task statistics over generic netlink (family "TASKSTATS"): the record of
 * a task or thread group (version 10), the commands and attributes, and
 * the control-group counts. */
#pragma once

#include "types.h"

#define TASKSTATS_VERSION 10
#define TS_COMM_LEN 32
#define TASKSTATS_GENL_NAME "TASKSTATS"
#define TASKSTATS_GENL_VERSION 0x1

struct taskstats {
	__u16 version;
	__u32 ac_exitcode;
	__u8 ac_flag;
	__u8 ac_nice;
	__u64 cpu_count __attribute__((aligned(8)));
	__u64 cpu_delay_total;
	__u64 blkio_count;
	__u64 blkio_delay_total;
	__u64 swapin_count;
	__u64 swapin_delay_total;
	__u64 cpu_run_real_total;
	__u64 cpu_run_virtual_total;
	char ac_comm[TS_COMM_LEN];
	__u8 ac_sched __attribute__((aligned(8)));
	__u8 ac_pad[3];
	__u32 ac_uid __attribute__((aligned(8)));
	__u32 ac_gid;
	__u32 ac_pid;
	__u32 ac_ppid;
	__u32 ac_btime;
	__u64 ac_etime __attribute__((aligned(8)));
	__u64 ac_utime;
	__u64 ac_stime;
	__u64 ac_minflt;
	__u64 ac_majflt;
	__u64 coremem;
	__u64 virtmem;
	__u64 hiwater_rss;
	__u64 hiwater_vm;
	__u64 read_char;
	__u64 write_char;
	__u64 read_syscalls;
	__u64 write_syscalls;
	__u64 read_bytes;
	__u64 write_bytes;
	__u64 cancelled_write_bytes;
	__u64 nvcsw;
	__u64 nivcsw;
	__u64 ac_utimescaled;
	__u64 ac_stimescaled;
	__u64 cpu_scaled_run_real_total;
	__u64 freepages_count;
	__u64 freepages_delay_total;
	__u64 thrashing_count;
	__u64 thrashing_delay_total;
	__u64 ac_btime64;
};

__uapi_check(sizeof(struct taskstats) == 352, "a statistics record is 352 bytes");
__uapi_check(__uapi_offset(struct taskstats, cpu_count) == 16 && __uapi_offset(struct taskstats, ac_comm) == 80 &&
		     __uapi_offset(struct taskstats, ac_sched) == 112 &&
		     __uapi_offset(struct taskstats, ac_uid) == 120 &&
		     __uapi_offset(struct taskstats, ac_etime) == 144 &&
		     __uapi_offset(struct taskstats, ac_btime64) == 344,
	     "the record's layout");

enum {
	TASKSTATS_CMD_UNSPEC = 0,
	TASKSTATS_CMD_GET,
	TASKSTATS_CMD_NEW,
};

enum {
	TASKSTATS_TYPE_UNSPEC = 0,
	TASKSTATS_TYPE_PID,
	TASKSTATS_TYPE_TGID,
	TASKSTATS_TYPE_STATS,
	TASKSTATS_TYPE_AGGR_PID,
	TASKSTATS_TYPE_AGGR_TGID,
	TASKSTATS_TYPE_NULL,
};

enum {
	TASKSTATS_CMD_ATTR_UNSPEC = 0,
	TASKSTATS_CMD_ATTR_PID,
	TASKSTATS_CMD_ATTR_TGID,
	TASKSTATS_CMD_ATTR_REGISTER_CPUMASK,
	TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK,
};

struct cgroupstats {
	__u64 nr_sleeping;
	__u64 nr_running;
	__u64 nr_stopped;
	__u64 nr_uninterruptible;
	__u64 nr_io_wait;
};

enum {
	CGROUPSTATS_CMD_UNSPEC = 3,
	CGROUPSTATS_CMD_GET,
	CGROUPSTATS_CMD_NEW,
};

enum {
	CGROUPSTATS_TYPE_UNSPEC = 0,
	CGROUPSTATS_TYPE_CGROUP_STATS,
};

enum {
	CGROUPSTATS_CMD_ATTR_UNSPEC = 0,
	CGROUPSTATS_CMD_ATTR_FD,
};
