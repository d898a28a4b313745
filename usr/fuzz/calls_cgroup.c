/* Control groups: directories under the worker's own group (which the
 * environment delegates to the unprivileged ids), their control files,
 * moving into them, and the pressure triggers. */
#include <ovrin/fcntl.h>

#include "calls.h"

static const char *const dirs[] = {"", "/c0", "/c1", "/c0/c2", "/c0/c2/c3", "/c1/c4"};

/* The worker's group, or one below it. */
static __u32 group_path(struct fz_gen *g, char *out, int sub)
{
	char num[12];
	__u32 n = 0;
	const char *base = "/sys/fs/cgroup/fz/w";
	memcpy(out, base, strlen(base));
	n = (__u32)strlen(base);
	__u32 d = fz_decimal(num, g->worker);
	memcpy(out + n, num, d);
	n += d;
	const char *sd = dirs[sub >= 0 ? (unsigned int)sub : fz_below(g, sizeof dirs / sizeof dirs[0])];
	memcpy(out + n, sd, strlen(sd));
	n += (__u32)strlen(sd);
	out[n] = 0;
	return n;
}

struct control {
	const char *file;
	const char *texts; /* the choices, '|' between them */
	__u8 own;	   /* may be written in the worker's own group */
};

/* A process moved is the worker itself (0) or one that is not there:
 * never process 1, the monitor, whom a freeze of the group it was moved
 * into would stop for good, and its watch over the run with it. */
static const struct control controls[] = {
	{"cgroup.procs", "0|0|99999|x|-1", 0},
	{"cgroup.threads", "0|x", 0},
	{"cgroup.subtree_control",
	 "+memory +pids +cpu +io|+memory|-memory|+pids|-pids -io|+cpuset|+bogus|memory|+rdma +hugetlb|", 1},
	{"cgroup.type", "threaded|domain|x", 0},
	{"cgroup.max.descendants", "0|1|max|-1|4294967296", 1},
	{"cgroup.max.depth", "0|2|max", 1},
	{"cgroup.freeze", "1|0|2", 0},
	{"cgroup.kill", "1|0", 0},
	{"memory.max", "max|0|4096|1M|64M|-1|9999999999999999999|x", 0},
	{"memory.high", "max|0|1M|64M", 0},
	{"memory.low", "0|1M|max", 1},
	{"memory.min", "0|1M|max", 1},
	{"memory.swap.max", "0|max|1M", 1},
	{"memory.oom.group", "0|1", 1},
	{"memory.reclaim", "1M|0|4096 swappiness=10|x", 1},
	{"memory.pressure", "some 150000 1000000|full 500000 1000000|some 0 0|bogus", 1},
	{"cpu.pressure", "some 150000 1000000|full 1 1", 1},
	{"io.pressure", "some 150000 1000000", 1},
	{"pids.max", "max|0|1|100|-1", 0},
	{"cpu.weight", "1|100|10000|0|10001", 1},
	{"cpu.weight.nice", "0|19|-20|20", 1},
	{"cpu.max", "max 100000|50000 100000|1000 1000|0 0|max|x", 0},
	{"cpu.uclamp.min", "0|50.5|max", 1},
	{"io.max", "1:3 rbps=1048576|1:3 wbps=max|0:0 riops=1|bogus", 1},
	{"io.weight", "default 100|1:3 50|10000|0", 1},
	{"io.latency", "1:3 target=10|x", 1},
	{"cpuset.cpus", "0|1|0-3|", 1},
	{"cpuset.mems", "0|1|", 1},
	{"cpuset.cpus.partition", "root|member|isolated", 1},
	{"hugetlb.2MB.max", "0|max", 1},
	{"rdma.max", "mlx4_0 hca_handle=2|x", 1},
	{"misc.max", "res_a 1", 1},
};

static void b_cgroup_write(struct fz_gen *g, struct fz_call *c)
{
	const struct control *f = &controls[fz_below(g, sizeof controls / sizeof controls[0])];
	char path[128];
	/* Limits that would stop the worker itself go below its group. */
	__u32 n = group_path(g, path, f->own ? -1 : 1 + (int)fz_below(g, 5));
	path[n++] = '/';
	memcpy(path + n, f->file, strlen(f->file) + 1);
	char choice[160];
	const char *t = fz_choice(g, f->texts, choice, sizeof choice);
	fz_write_file(g, c, path, t, (__u32)strlen(t));
}

static void b_cgroup_mkdir(struct fz_gen *g, struct fz_call *c)
{
	char path[128];
	group_path(g, path, 1 + (int)fz_below(g, 5));
	fz_arg(c, 0, fz_string(g, c, path));
	fz_arg(c, 1, 0755);
}

static void b_cgroup_open(struct fz_gen *g, struct fz_call *c)
{
	static const char *const files[] = {
		"",	    "/cgroup.events", "/cgroup.stat",	"/memory.stat",	       "/memory.pressure", "/cpu.stat",
		"/io.stat", "/cgroup.procs",  "/memory.events", "/cgroup.controllers", "/pids.current"};
	char path[128];
	__u32 n = group_path(g, path, -1);
	const char *f = files[fz_below(g, sizeof files / sizeof files[0])];
	memcpy(path + n, f, strlen(f) + 1);
	fz_arg(c, 0, (__u32)AT_FDCWD);
	fz_arg(c, 1, fz_string(g, c, path));
	fz_arg(c, 2, (f[0] ? O_RDWR : O_RDONLY | O_DIRECTORY) | (fz_chance(g, 50) ? O_NONBLOCK : 0));
	/* A group's directory as a descriptor: what BPF attaches to. */
	fz_ret_new(g, c, f[0] ? FZ_K_SYSFILE : FZ_K_DIR, 0);
}

FZ_TABLE(fz_cgroup_table, "cgroup", {SV(openat, "cgroup_write"), .weight = 30, .nargs = 3, .build = b_cgroup_write},
	 {SV(mkdir, "cgroup"), .weight = 8, .nargs = 2, .build = b_cgroup_mkdir},
	 {SV(rmdir, "cgroup"), .weight = 5, .nargs = 1, .build = b_cgroup_mkdir},
	 {SV(openat, "cgroup_open"), .weight = 8, .nargs = 3, .build = b_cgroup_open}, );
