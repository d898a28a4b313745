/* Namespaces: unshare, setns by namespace descriptors and pidfds, the
 * namespace descriptors' ioctls, and the user namespace's id maps. */
#include <ovrin/fcntl.h>
#include <ovrin/sched.h>

#include "calls.h"

FZ_VALS_DEF(ns_flags, CLONE_NEWNS, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWNET, CLONE_NEWPID, CLONE_NEWUSER,
	    CLONE_NEWCGROUP, 0x80 /* CLONE_NEWTIME */, CLONE_FILES, CLONE_FS, CLONE_SYSVSEM);

static void b_unshare(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, fz_chance(g, 5) ? fz_word(g) : fz_flags(g, &ns_flags));
	if (c->arg[0] & CLONE_NEWNS)
		g->own_mntns = 1;
}

/* The namespaces the worker's own unsharing sets up first. */
static void b_unshare_pool(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0,
	       CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS | (fz_chance(g, 30) ? CLONE_NEWCGROUP : 0));
}

static void b_ns_open(struct fz_gen *g, struct fz_call *c)
{
	static const char *const files[] = {"/proc/self/ns/net",
					    "/proc/self/ns/mnt",
					    "/proc/self/ns/user",
					    "/proc/self/ns/pid",
					    "/proc/self/ns/ipc",
					    "/proc/self/ns/uts",
					    "/proc/self/ns/cgroup",
					    "/proc/self/ns/time",
					    "/proc/self/ns/pid_for_children",
					    "/proc/self/ns/time_for_children",
					    "/proc/1/ns/net",
					    "/proc/1/ns/mnt"};
	fz_arg(c, 0, (__u32)AT_FDCWD);
	fz_arg(c, 1, fz_string(g, c, files[fz_below(g, sizeof files / sizeof files[0])]));
	fz_arg(c, 2, O_RDONLY | (fz_chance(g, 20) ? O_PATH : 0));
	fz_ret_new(g, c, FZ_K_NSFD, 0);
}

static void b_setns(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_NSFD) | FZ_KM(FZ_K_PIDFD));
	fz_arg(c, 1, fz_chance(g, 40) ? 0 : fz_flags(g, &ns_flags));
}

static void b_ns_ioctl(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(cmds, 0xb701 /* NS_GET_USERNS */, 0xb702 /* NS_GET_PARENT */, 0xb703 /* NS_GET_NSTYPE */,
		    0x8004b704 /* NS_GET_OWNER_UID */);
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_NSFD));
	__u32 cmd = fz_pick(g, &cmds);
	fz_arg(c, 1, cmd);
	fz_arg(c, 2, fz_ptr_or_bad(g, c, fz_space(g, c, 4), 4));
	if (cmd == 0xb701 || cmd == 0xb702)
		fz_ret_new(g, c, FZ_K_NSFD, 0);
}

/* The id maps: right ones for the caller, others it may not write. */
static void b_map_write(struct fz_gen *g, struct fz_call *c)
{
	static const char *const files[] = {"/proc/self/uid_map", "/proc/self/gid_map", "/proc/self/setgroups",
					    "/proc/self/projid_map"};
	static const char *const maps[] = {
		"0 65534 1", "0 0 1", "0 0 4294967295", "1 65534 1\n2 65535 1", "0 65534 1\n0 65534 1", "deny", "allow",
		"",	     "x y z", "0 1000 10"};
	const char *t = maps[fz_below(g, sizeof maps / sizeof maps[0])];
	fz_write_file(g, c, files[fz_below(g, 4)], t, (__u32)strlen(t));
}

FZ_TABLE(fz_ns_table, "ns", {SC(unshare), .weight = 14, .nargs = 1, .build = b_unshare},
	 {SV(unshare, "pool"), .weight = 0, .nargs = 1, .build = b_unshare_pool},
	 {SV(openat, "ns"), .weight = 10, .nargs = 3, .build = b_ns_open},
	 {SC(setns), .weight = 12, .nargs = 2, .build = b_setns},
	 {SV(ioctl, "ns"), .weight = 6, .nargs = 3, .build = b_ns_ioctl},
	 {SV(openat, "id_map"), .weight = 6, .nargs = 3, .build = b_map_write}, );
