/* The user benchmarks of BPF from user space: a map lookup and update,
 * and a program load. */
#include <ovrin/bpf.h>
#include <user/string.h>
#include "ubench.h"

static long bpf(int cmd, union bpf_attr *attr)
{
	return syscall3(__NR_bpf, cmd, __SC(attr), sizeof(*attr));
}

/* A lookup of an array element by a program's user side. */
void bench_bpf_lookup(long n)
{
	union bpf_attr attr;
	unsigned int key = 1;
	unsigned long long value = 0;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 8;
	attr.max_entries = 4;
	int fd = (int)check("map create", bpf(BPF_MAP_CREATE, &attr));
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = fd;
	attr.key = (unsigned long)&key;
	attr.value = (unsigned long)&value;
	for (int i = 0; i < WARMUP; i++)
		check("lookup", bpf(BPF_MAP_LOOKUP_ELEM, &attr));
	phase("bpf_lookup", n, "lookups");
	start();
	for (long i = 0; i < n; i++)
		bpf(BPF_MAP_LOOKUP_ELEM, &attr);
	stop();
	keep(value);
	sys_close(fd);
}

/* A replacement of a hash-map element by user space: a preallocated
 * table of 4-byte keys, the same key written over and over. */
void bench_bpf_hash_update(long n)
{
	union bpf_attr attr;
	unsigned int key = 1;
	unsigned long long value = 0;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = BPF_MAP_TYPE_HASH;
	attr.key_size = 4;
	attr.value_size = 8;
	attr.max_entries = 64;
	int fd = (int)check("map create", bpf(BPF_MAP_CREATE, &attr));
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = fd;
	attr.key = (unsigned long)&key;
	attr.value = (unsigned long)&value;
	for (int i = 0; i < WARMUP; i++)
		check("update", bpf(BPF_MAP_UPDATE_ELEM, &attr));
	phase("bpf_hash_update", n, "updates");
	start();
	for (long i = 0; i < n; i++)
		bpf(BPF_MAP_UPDATE_ELEM, &attr);
	stop();
	sys_close(fd);
}

/* A load of a socket filter of 100 instructions: the checks, the
 * verifier's walk of them, the ID and the descriptor.  The programs stay
 * open until the bracket ends. */
#define LOAD_INSNS 100
#define MAX_LOADS 256
void bench_bpf_load(long n)
{
	static struct bpf_insn prog[LOAD_INSNS];
	static int fds[MAX_LOADS];
	if (n > MAX_LOADS)
		fail("loads", MAX_LOADS);
	const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
	check("memlock", sys_setrlimit(RLIMIT_MEMLOCK, &unlimited));
	prog[0].code = BPF_ALU64 | BPF_MOV | BPF_K;
	for (int i = 1; i < LOAD_INSNS - 1; i++) {
		prog[i].code = BPF_ALU64 | BPF_ADD | BPF_K;
		prog[i].imm = i;
	}
	prog[LOAD_INSNS - 1].code = BPF_JMP | BPF_EXIT;
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insn_cnt = LOAD_INSNS;
	attr.insns = (unsigned long)prog;
	for (int i = 0; i < WARMUP; i++)
		sys_close((int)check("load", bpf(BPF_PROG_LOAD, &attr)));
	phase("bpf_load", n, "loads");
	start();
	for (long i = 0; i < n; i++)
		fds[i] = (int)bpf(BPF_PROG_LOAD, &attr);
	stop();
	for (long i = 0; i < n; i++)
		sys_close((int)check("load", fds[i]));
}
