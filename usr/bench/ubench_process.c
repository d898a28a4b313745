/* The user benchmarks of processes: the null call and the shortest way
 * into the kernel, fork, exec, a system-call filter, the core dump, a new
 * mount namespace and a move between cgroups. */
#include <ovrin/fcntl.h>
#include <ovrin/filter.h>
#include <ovrin/mman.h>
#include <ovrin/prctl.h>
#include <ovrin/sched.h>
#include <ovrin/seccomp.h>
#include <ovrin/stat.h>
#include <user/string.h>
#include "ubench.h"

/* The loop is written out, not a call through a pointer, so that a null
 * call's figure has nothing of the loop's own but a compare and a branch. */
void bench_getppid(long n)
{
	for (int i = 0; i < WARMUP; i++)
		sys_getppid();
	phase("getppid", n, "calls");
	start();
	for (long i = 0; i < n; i++)
		sys_getppid();
	stop();
}

/* The caller's own process id: a null call with one pid look-up. */
void bench_getpid(long n)
{
	for (int i = 0; i < WARMUP; i++)
		sys_getpid();
	phase("getpid", n, "calls");
	start();
	for (long i = 0; i < n; i++)
		sys_getpid();
	stop();
}

/* A number no call has: the shortest way into the kernel and out. */
void bench_nosys(long n)
{
	if (syscall0(999) != -ENOSYS)
		fail("call 999", syscall0(999));
	phase("nosys", n, "calls");
	start();
	for (long i = 0; i < n; i++)
		syscall0(999);
	stop();
}

static void fork_exit_wait(void)
{
	long pid = check("fork", sys_fork());
	if (pid == 0)
		sys_exit(0);
	reap(pid);
}

void bench_fork_exit(long n)
{
	repeat("fork_exit", n, "forks", fork_exit_wait);
}

/* The static program exec runs: /bin/nop in the benchmark initramfs, or
 * nop beside ubench where it was started from a folder of its own (the
 * Debian image's /opt/bench). */
char nop_path[64] = "/bin/nop";

/* Inline in both its callers: a round of fork_exec is one call. */
static inline void exec_wait(char *path)
{
	char *const argv[] = {path, 0};
	static char *const envp[] = {0};
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_execve(path, argv, envp);
		sys_exit(127);
	}
	reap(pid);
}

static void fork_exec_wait(void)
{
	exec_wait(nop_path);
}

void bench_fork_exec(long n)
{
	repeat("fork_exec", n, "forks", fork_exec_wait);
}

/* The same with a dynamically linked program, the C library's /bin/true
 * (the Debian image's; asked for by name only). */
static void fork_exec_dynamic_wait(void)
{
	static char path[] = "/bin/true";
	exec_wait(path);
}

void bench_fork_exec_dynamic(long n)
{
	repeat("fork_exec_dynamic", n, "forks", fork_exec_dynamic_wait);
}

/* getppid through a filter of one instruction that allows everything, in
 * a child (a filter stays for the rest of its process's life). */
void bench_getppid_filtered(long n)
{
	static const struct sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		struct sock_fprog prog = {1, (struct sock_filter *)allow};
		check("no new privileges", sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0));
		check("seccomp", sys_seccomp(SECCOMP_SET_MODE_FILTER, 0, &prog));
		for (int i = 0; i < WARMUP; i++)
			sys_getppid();
		phase("getppid_filtered", n, "calls");
		start();
		for (long i = 0; i < n; i++)
			sys_getppid();
		stop();
		sys_exit(0);
	}
	reap(pid);
}

/* A core dump per written page: a child whose n pages of private memory
 * are all written (and that dropped what earlier phases left mapped) is
 * killed by SIGQUIT with no size limit and dumps into a ramfs file
 * ("core" in /tmp).  The bracket holds the dump, the child's
 * end and the parent's wait; "core_nodump_page" is the same with a core
 * limit of 0, so the difference of the two is the dump's own cost. */
static void core_dump_run(const char *name, long n, int dump)
{
	long p = check("mmap", sys_mmap2(0, (__kernel_size_t)(n * PAGE), PROT_READ | PROT_WRITE,
					 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	for (long i = 0; i < n; i++)
		((volatile char *)p)[i * PAGE] = (char)i;
	check("chdir", sys_chdir("/tmp"));
	phase(name, n, "pages");
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		struct rlimit rl = {dump ? ~0UL : 0, dump ? ~0UL : 0};
		sys_setrlimit(RLIMIT_CORE, &rl);
		/* The earlier phases' pages would be dumped too (the unlinked
		 * file's shared pages count as anonymous ones). */
		for (unsigned i = 0; i < sizeof kept / sizeof kept[0]; i++)
			if (kept[i].len)
				sys_munmap((void *)kept[i].addr, (__kernel_size_t)kept[i].len);
		start();
		sys_kill((int)sys_getpid(), 3 /* SIGQUIT */);
		sys_exit_group(1);
	}
	int status = 0;
	sys_wait4((int)pid, &status, 0, 0);
	stop();
	if ((status & 0xff) != ((dump ? 0x80 : 0) | 3))
		fail("core dump status", status);
	if (dump) {
		struct stat64 st;
		check("stat core", sys_fstatat64(AT_FDCWD, "core", &st, 0));
		count(name, "core_bytes", (long)st.st_size);
		check("unlink", sys_unlinkat(AT_FDCWD, "core", 0));
	}
	sys_chdir("/");
	sys_munmap((void *)p, (__kernel_size_t)(n * PAGE));
}

void bench_core_dump_page(long n)
{
	core_dump_run("core_dump_page", n, 1);
}

void bench_core_nodump_page(long n)
{
	core_dump_run("core_nodump_page", n, 0);
}

/* unshare of the mount namespace, in a child: each call copies the boot
 * mount tree and drops the copy the call before made. */
void bench_unshare_mnt(long n)
{
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		for (int i = 0; i < WARMUP; i++)
			check("unshare", syscall1(__NR_unshare, CLONE_NEWNS));
		phase("unshare_mnt", n, "calls");
		start();
		for (long i = 0; i < n; i++)
			syscall1(__NR_unshare, CLONE_NEWNS);
		stop();
		sys_exit(0);
	}
	reap(pid);
}

/* A sleeping child moved between two cgroups by writes of its pid to
 * their "cgroup.procs", one move per round. */
static int cg_procs[2];
static char cg_pid[16];
static long cg_pid_len, cg_round;

static void cgroup_move_step(void)
{
	sys_pwrite64(cg_procs[cg_round++ & 1], cg_pid, (__kernel_size_t)cg_pid_len, 0);
}

void bench_cgroup_move(long n)
{
	sys_mkdirat(AT_FDCWD, "/cgbench", 0755);
	check("mount cgroup2", sys_mount("none", "/cgbench", "cgroup2", 0, 0));
	check("mkdir", sys_mkdirat(AT_FDCWD, "/cgbench/a", 0755));
	check("mkdir", sys_mkdirat(AT_FDCWD, "/cgbench/b", 0755));
	cg_procs[0] = (int)check("open", sys_openat(AT_FDCWD, "/cgbench/a/cgroup.procs", O_WRONLY, 0));
	cg_procs[1] = (int)check("open", sys_openat(AT_FDCWD, "/cgbench/b/cgroup.procs", O_WRONLY, 0));
	int go[2];
	check("pipe", sys_pipe2(go, 0));
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		char c;
		sys_close(go[1]);
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	sys_close(go[0]);
	cg_pid_len = user_snprintf(cg_pid, sizeof cg_pid, "%ld", pid);
	check("move", sys_pwrite64(cg_procs[0], cg_pid, (__kernel_size_t)cg_pid_len, 0));
	repeat("cgroup_move", n, "moves", cgroup_move_step);
	/* Every round moved it: it ends where the count says. */
	check("move", sys_pwrite64(cg_procs[0], cg_pid, (__kernel_size_t)cg_pid_len, 0));
	sys_close(go[1]);
	reap(pid);
	sys_close(cg_procs[0]);
	sys_close(cg_procs[1]);
	sys_unlinkat(AT_FDCWD, "/cgbench/a", AT_REMOVEDIR);
	sys_unlinkat(AT_FDCWD, "/cgbench/b", AT_REMOVEDIR);
}
