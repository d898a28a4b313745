/* Mounts: the old call (file systems of every kind, binds, moves,
 * remounts, propagation), unmounting, pivot_root, and the new API:
 * fsopen, fsconfig of every command, fsmount, move_mount, fspick and
 * open_tree, namespace files among what is bound.  Targets are the
 * worker's mount points and directories, never the system's. */
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>

#include "calls.h"

static const char *const fstypes[] = {"tmpfs",	  "ramfs",   "proc",	"sysfs",  "cgroup2", "cgroup",
				      "bpf",	  "tracefs", "debugfs", "devpts", "mqueue",  "securityfs",
				      "devtmpfs", "pipefs",  "bogus",	"",	  "overlay", "fuse"};
static const char *const targets[] = {"m0",	     "m1", "d0",  "d1", "m0/f0", "f0", "/tmp/fz/shared/d",
				      "nonexistent", "l2", "m1/m"};
static const char *const sources[] = {"none",
				      "m0",
				      "m1",
				      "d0",
				      "f1",
				      "/proc/self/ns/net",
				      "/proc/self/ns/mnt",
				      "/proc/self/ns/user",
				      "/proc/self/ns/ipc",
				      "/tmp/fz/shared",
				      "",
				      "/dev/null"};
static const char *const options[] = {"",
				      "size=1M",
				      "mode=0755",
				      "nr_inodes=10",
				      "uid=0,gid=0",
				      "ro",
				      "hidepid=2",
				      "subset=pid",
				      "newinstance,ptmxmode=0666",
				      "cpu,cpuacct",
				      "none,name=fz",
				      "gid=5,mode=620",
				      "size=0",
				      "mode=7777",
				      "x=y=z",
				      "lowerdir=d0,upperdir=d1,workdir=m0"};

static __u32 pick(struct fz_gen *g, struct fz_call *c, const char *const *list, unsigned int n)
{
	return fz_string(g, c, list[fz_below(g, n)]);
}

#define PICK(list) pick(g, c, list, sizeof list / sizeof list[0])

static void b_mount(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, MS_RDONLY, MS_NOSUID, MS_NODEV, MS_NOEXEC, MS_SYNCHRONOUS, MS_REMOUNT, MS_DIRSYNC,
		    MS_NOATIME, MS_NODIRATIME, MS_BIND, MS_MOVE, MS_REC, MS_SILENT, MS_UNBINDABLE, MS_PRIVATE, MS_SLAVE,
		    MS_SHARED, MS_RELATIME, MS_STRICTATIME, MS_LAZYTIME, MS_NOSYMFOLLOW);
	fz_arg(c, 0, PICK(sources));
	fz_arg(c, 1, PICK(targets));
	fz_arg(c, 2, fz_chance(g, 20) ? 0 : PICK(fstypes));
	fz_arg(c, 3, fz_flags(g, &flags));
	fz_arg(c, 4, fz_chance(g, 30) ? 0 : PICK(options));
}

static void b_umount(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, MNT_FORCE, MNT_DETACH, MNT_EXPIRE, UMOUNT_NOFOLLOW);
	fz_arg(c, 0, PICK(targets));
	fz_arg(c, 1, fz_flags(g, &flags));
}

static void b_fsopen(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, PICK(fstypes));
	fz_arg(c, 1, fz_chance(g, 80) ? 0 : fz_chance(g, 50) ? 1 : fz_word(g));
	fz_ret_new(g, c, FZ_K_FSCTX, 0);
}

static void b_fspick(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, 0x1, 0x2, 0x4, 0x8);
	fz_arg_fd(g, c, 0, KM_DIR | FZ_KM(FZ_K_MNT));
	fz_arg(c, 1, PICK(targets));
	fz_arg(c, 2, fz_flags(g, &flags));
	fz_ret_new(g, c, FZ_K_FSCTX, 0);
}

static void b_fsconfig(struct fz_gen *g, struct fz_call *c)
{
	static const char *const keys[] = {"size",	"mode",	    "ro",     "rw",	     "source",	 "uid",	 "gid",
					   "nr_inodes", "hidepid",  "subset", "newinstance", "ptmxmode", "name", "cpu",
					   "none",	"lowerdir", "",	      "bogus",	     "noexec"};
	static const char *const values[] = {"1M",  "0755", "0", "65534", "none", "invisible",
					     "pid", "fz",   "x", "",	  "d0",	  "9999999999999999999"};
	__u32 cmd = fz_chance(g, 95) ? fz_below(g, 8) : fz_word(g);
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_FSCTX));
	fz_arg(c, 1, cmd);
	fz_arg(c, 2, cmd >= FSCONFIG_CMD_CREATE && fz_chance(g, 90) ? 0 : PICK(keys));
	fz_arg(c, 3, 0);
	fz_arg(c, 4, 0);
	switch (cmd) {
	case FSCONFIG_SET_STRING:
		fz_arg(c, 3, PICK(values));
		break;
	case FSCONFIG_SET_BINARY: {
		__u32 n = fz_len(g, 256), room = n > 256 ? 256 : n;
		__u32 at = fz_space(g, c, room ? room : 1);
		fz_put_random(g, c, at, room);
		fz_arg(c, 3, fz_ptr_or_bad(g, c, at, n));
		fz_arg(c, 4, n);
		break;
	}
	case FSCONFIG_SET_PATH:
	case FSCONFIG_SET_PATH_EMPTY:
		fz_arg(c, 3, PICK(sources));
		fz_arg_fd(g, c, 4, KM_DIR);
		break;
	case FSCONFIG_SET_FD:
		fz_arg_fd(g, c, 4, KM_ANY);
		break;
	default:
		if (fz_chance(g, 10))
			fz_arg(c, 4, fz_word(g));
		break;
	}
}

static void b_fsmount(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_FSCTX));
	fz_arg(c, 1, fz_chance(g, 80) ? fz_below(g, 2) : fz_word(g));
	fz_arg(c, 2, fz_chance(g, 70) ? fz_rand(g) & 0xff & ~0x70u : fz_word(g));
	fz_ret_new(g, c, FZ_K_MNT, 0);
}

static void b_move_mount(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_MNT) | KM_DIR);
	fz_arg(c, 1, fz_chance(g, 60) ? fz_string(g, c, "") : PICK(targets));
	fz_arg_fd(g, c, 2, KM_DIR | FZ_KM(FZ_K_MNT));
	fz_arg(c, 3, fz_chance(g, 20) ? fz_string(g, c, "") : PICK(targets));
	/* from: symlinks, automounts, empty path; to: the same; the rest stray */
	fz_arg(c, 4, fz_chance(g, 60) ? 0x4 : fz_chance(g, 80) ? fz_rand(g) & 0x77 : fz_word(g));
}

static void b_open_tree(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_DIR);
	fz_arg(c, 1, PICK(sources));
	/* clone, recursive, close-on-exec, the empty path (AT_EMPTY_PATH),
	 * and now and then anything */
	__u32 f = fz_chance(g, 70) ? 0x1 : 0;
	f |= fz_chance(g, 40) ? 0x8000 : 0;
	f |= fz_chance(g, 30) ? 0x80000 : 0;
	f |= fz_chance(g, 20) ? 0x1000 : 0;
	f |= fz_chance(g, 5) ? fz_rand(g) : 0;
	fz_arg(c, 2, f);
	fz_ret_new(g, c, FZ_K_MNT, 0);
}

/* A namespace file (the worker's own or a child's, which may be gone)
 * bound, moved, opened and detached (ops_held.c). */
static void b_ns_bind(struct fz_gen *g, struct fz_call *c)
{
	__u32 how = fz_below(g, 16);
	fz_arg(c, 0, fz_below(g, 8));
	fz_arg_pid(g, c, 1);
	fz_arg(c, 2, fz_below(g, 5));
	fz_arg(c, 3, how);
	if (how & 8)
		fz_ret_new(g, c, FZ_K_NSFD, 0);
}

/* A mount of the worker's (or a system one, which it may not change)
 * picked, set and reconfigured, its context kept (ops_held.c). */
static void b_reconfigure(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, fz_below(g, 6));
	fz_arg(c, 1, fz_below(g, 10));
	fz_arg(c, 2, fz_below(g, 4));
	fz_arg(c, 3, (fz_chance(g, 80) ? 0 : fz_rand(g) & 0xf) | (fz_chance(g, 30) ? 0x100 : 0));
	fz_ret_new(g, c, FZ_K_FSCTX, 0);
}

static void b_pivot_root(struct fz_gen *g, struct fz_call *c)
{
	/* Only in a mount namespace of the worker's own: in the initial
	 * one it would move the monitor's root as well. */
	if (!g->own_mntns) {
		fz_arg(c, 0, 0);
		fz_arg(c, 1, 0);
		return;
	}
	fz_arg(c, 0, PICK(targets));
	fz_arg(c, 1, PICK(targets));
}

FZ_TABLE(fz_mount_table, "mount", {SC(mount), .weight = 16, .nargs = 5, .build = b_mount},
	 {SC(umount), .weight = 6, .nargs = 2, .build = b_umount},
	 {SC(fsopen), .weight = 8, .nargs = 2, .build = b_fsopen},
	 {SC(fspick), .weight = 4, .nargs = 3, .build = b_fspick},
	 {SC(fsconfig), .weight = 16, .nargs = 5, .build = b_fsconfig},
	 {SC(fsmount), .weight = 6, .nargs = 3, .build = b_fsmount},
	 {SC(move_mount), .weight = 6, .nargs = 5, .build = b_move_mount},
	 {SC(open_tree), .weight = 6, .nargs = 3, .build = b_open_tree},
	 {OP(FZ_OP_NS_BIND, "ns_bind"), .weight = 4, .nargs = 4, .build = b_ns_bind},
	 {OP(FZ_OP_RECONFIGURE, "reconfigure"), .weight = 4, .nargs = 4, .build = b_reconfigure},
	 {SC(pivot_root), .weight = 1, .nargs = 2, .build = b_pivot_root}, );
