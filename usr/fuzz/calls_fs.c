/* Files: opening, reading and writing, the directory calls, attributes,
 * locks, splicing, handles. */
#include <ovrin/fadvise.h>
#include <ovrin/falloc.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/openat2.h>
#include <ovrin/ioctl.h>
#include <ovrin/stat.h>

#include "calls.h"

FZ_VALS_DEF(open_flags, O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_NOCTTY, O_TRUNC, O_APPEND, O_NONBLOCK, O_DSYNC,
	    FASYNC, O_DIRECTORY, O_NOFOLLOW, O_DIRECT, O_LARGEFILE, O_NOATIME, O_CLOEXEC, O_SYNC, O_PATH, O_TMPFILE);
FZ_VALS_DEF(at_flags, AT_SYMLINK_NOFOLLOW, AT_EACCESS, AT_REMOVEDIR, AT_SYMLINK_FOLLOW, AT_NO_AUTOMOUNT, AT_EMPTY_PATH,
	    AT_STATX_FORCE_SYNC, AT_STATX_DONT_SYNC);
FZ_VALS_DEF(whence, SEEK_SET, SEEK_CUR, SEEK_END, SEEK_DATA, SEEK_HOLE);
FZ_VALS_DEF(access_modes, F_OK, X_OK, W_OK, R_OK);
FZ_VALS_DEF(falloc_modes, 0, ALLOC_KEEP_SIZE, ALLOC_PUNCH_HOLE | ALLOC_KEEP_SIZE, ALLOC_COLLAPSE_RANGE,
	    ALLOC_ZERO_RANGE, ALLOC_INSERT_RANGE, ALLOC_UNSHARE_RANGE, ALLOC_NO_HIDE_STALE);
FZ_VALS_DEF(advice, POSIX_FADV_NORMAL, POSIX_FADV_RANDOM, POSIX_FADV_SEQUENTIAL, POSIX_FADV_WILLNEED,
	    POSIX_FADV_DONTNEED, POSIX_FADV_NOREUSE);
FZ_VALS_DEF(rename_flags, 1, 2, 4); /* no-replace, exchange, whiteout */
FZ_VALS_DEF(flock_ops, 1, 2, 4, 8, 1 | 4, 2 | 4);
FZ_VALS_DEF(rwf_flags, 1, 2, 4, 8, 16);
FZ_VALS_DEF(splice_flags, 1, 2, 4, 8);
FZ_VALS_DEF(statx_mask, SXM_TYPE, SXM_MODE, SXM_BASIC_STATS, SXM_BTIME, SXM_MNT_ID, SXM_RESERVED);
FZ_VALS_DEF(sync_range_flags, 1, 2, 4);
FZ_VALS_DEF(close_range_flags, 2, 4); /* unshare, cloexec */
FZ_VALS_DEF(xattr_flags, 0, 1, 2);

static int writes(__u32 flags)
{
	return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | __O_TMPFILE)) != 0;
}

static void b_openat(struct fz_gen *g, struct fz_call *c)
{
	__u32 flags = fz_flags(g, &open_flags);
	if (fz_chance(g, 40))
		flags &= ~(__u32)O_PATH;
	fz_arg_fd(g, c, 0, KM_DIR);
	fz_arg(c, 1, fz_path(g, c, writes(flags)));
	fz_arg(c, 2, flags);
	fz_arg(c, 3, fz_chance(g, 80) ? 0644 : fz_word(g));
	fz_ret_new(g, c, (flags & O_DIRECTORY) ? FZ_K_DIR : FZ_K_FILE, 0);
}

static void b_open_dir(struct fz_gen *g, struct fz_call *c)
{
	static const char *const dirs[] = {"d0", "d1", "d0/d1", "m0", "m1", ".", FZ_SHARED_DIR, "/tmp/fz/shared/d"};
	fz_arg(c, 0, (__u32)AT_FDCWD);
	fz_arg(c, 1, fz_string(g, c, dirs[fz_below(g, sizeof dirs / sizeof dirs[0])]));
	fz_arg(c, 2, O_RDONLY | O_DIRECTORY | (fz_chance(g, 20) ? O_PATH : 0));
	fz_ret_new(g, c, FZ_K_DIR, 0);
}

static void b_open_sys(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, (__u32)AT_FDCWD);
	fz_arg(c, 1, fz_path(g, c, 0));
	__u32 flags = O_RDONLY | (fz_chance(g, 30) ? O_NONBLOCK : 0);
	fz_arg(c, 2, flags | (fz_chance(g, 10) ? O_PATH : 0));
	fz_ret_new(g, c, FZ_K_SYSFILE, 0);
}

/* Files of /proc a process may write about itself: their writers. */
static void b_write_proc(struct fz_gen *g, struct fz_call *c)
{
	static const char *const files[] = {"/proc/self/comm",
					    "/proc/self/oom_score_adj",
					    "/proc/self/attr/current",
					    "/proc/self/attr/exec",
					    "/proc/self/timerslack_ns",
					    "/proc/self/clear_refs",
					    "/proc/self/coredump_filter",
					    "/proc/self/loginuid",
					    "/proc/self/setgroups",
					    "/proc/self/uid_map",
					    "/proc/self/gid_map",
					    "/proc/sys/kernel/hostname",
					    "/proc/sys/kernel/domainname",
					    "/proc/self/attr/apparmor/exec"};
	static const char *const texts[] = {"fz",
					    "1000",
					    "-1000",
					    "0",
					    "1",
					    "4",
					    "5",
					    "deny",
					    "allow",
					    "0 0 1",
					    "0 65534 1",
					    "1 2 3\n4 5 6\n",
					    "changeprofile fz_confined",
					    "exec unconfined",
					    "stack fz_confined",
					    "changehat ^x",
					    "65534",
					    "4294967295"};
	const char *f = files[fz_below(g, sizeof files / sizeof files[0])];
	const char *t = texts[fz_below(g, sizeof texts / sizeof texts[0])];
	fz_write_file(g, c, f, t, (__u32)strlen(t));
}

static void b_openat2(struct fz_gen *g, struct fz_call *c)
{
	__u32 flags = fz_flags(g, &open_flags);
	FZ_VALS_DEF(resolve, RES_NO_XDEV, RES_NO_MAGICLINKS, RES_NO_SYMLINKS, RES_BENEATH, RES_IN_ROOT, RES_CACHED);
	__u32 at = fz_space(g, c, 32);
	fz_put64(c, at, flags | (fz_chance(g, 3) ? (__u64)fz_rand(g) << 32 : 0));
	fz_put64(c, at + 8, fz_chance(g, 80) ? 0644 : fz_word(g));
	fz_put64(c, at + 16, fz_flags(g, &resolve));
	fz_put64(c, at + 24, fz_chance(g, 90) ? 0 : fz_rand(g));
	fz_arg_fd(g, c, 0, KM_DIR);
	fz_arg(c, 1, fz_path(g, c, writes(flags)));
	fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 24));
	FZ_VALS_DEF(sizes, 24, 24, 24, 32, 0, 8, 4096, 4097);
	fz_arg(c, 3, fz_pick(g, &sizes));
	fz_ret_new(g, c, FZ_K_FILE, 0);
}

__u32 fz_iovec(struct fz_gen *g, struct fz_call *c, unsigned int n, int in, __u32 *total)
{
	__u32 at = fz_space(g, c, 8 * n);
	*total = 0;
	for (unsigned int i = 0; i < n; i++) {
		__u32 len = fz_len(g, 2048);
		__u32 room = len > 2048 ? 2048 : len;
		__u32 buf = fz_space(g, c, room ? room : 1);
		if (in)
			fz_put_random(g, c, buf, room > 512 ? 512 : room);
		fz_put32(c, at + 8 * i, fz_ptr_or_bad(g, c, buf, len));
		fz_put32(c, at + 8 * i + 4, len);
		*total += len;
	}
	/* A vector a request writes later (io_uring's, aio's, vmsplice's
	 * into a pipe spliced on) is kept from the monitor here. */
	return in && fz_write_may_name_monitor(c, at, n, 1) ? 0 : at;
}

static void rw_vec(struct fz_gen *g, struct fz_call *c, int in, int pos, int flags)
{
	static const __u32 counts[] = {0, 1, 1, 2, 3, 4, 8, 16, 1024, 1025, 0xffffffff};
	__u32 n = counts[fz_below(g, sizeof counts / sizeof counts[0])], total;
	__u32 real = n > 16 ? 16 : n;
	fz_arg_fd(g, c, 0, KM_RW);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, fz_iovec(g, c, real, in, &total), 8 * real));
	fz_arg(c, 2, n);
	if (pos) {
		/* The offset's two words, low first (no pair alignment here). */
		fz_arg(c, 3, fz_chance(g, 70) ? fz_below(g, 8192) : fz_word(g));
		fz_arg(c, 4, fz_chance(g, 90) ? 0 : fz_word(g));
	}
	if (flags)
		fz_arg(c, 5, fz_flags(g, &rwf_flags));
	if (in)
		fz_keep_write_from_monitor(c);
}

static void b_readv(struct fz_gen *g, struct fz_call *c)
{
	rw_vec(g, c, 0, 0, 0);
}
static void b_writev(struct fz_gen *g, struct fz_call *c)
{
	rw_vec(g, c, 1, 0, 0);
}
static void b_preadv(struct fz_gen *g, struct fz_call *c)
{
	rw_vec(g, c, 0, 1, 0);
}
static void b_pwritev(struct fz_gen *g, struct fz_call *c)
{
	rw_vec(g, c, 1, 1, 0);
}
static void b_preadv2(struct fz_gen *g, struct fz_call *c)
{
	rw_vec(g, c, 0, 1, 1);
}
static void b_pwritev2(struct fz_gen *g, struct fz_call *c)
{
	rw_vec(g, c, 1, 1, 1);
}

static void b_fcntl(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(cmds, F_DUPFD, F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_GETLK, F_SETLK, F_SETLKW, F_SETOWN, F_GETOWN,
		    F_SETSIG, F_GETSIG, F_GETLK64, F_SETLK64, F_SETLKW64, F_SETOWN_EX, F_GETOWN_EX, F_OFD_GETLK,
		    F_OFD_SETLK, F_OFD_SETLKW, F_SETLEASE, F_GETLEASE, F_NOTIFY, F_DUPFD_CLOEXEC, F_SETPIPE_SZ,
		    F_GETPIPE_SZ, F_ADD_SEALS, F_GET_SEALS, F_GET_RW_HINT, F_SET_RW_HINT, F_GET_FILE_RW_HINT,
		    F_SET_FILE_RW_HINT);
	__u32 cmd = fz_pick(g, &cmds);
	fz_arg_fd(g, c, 0, KM_ANY);
	fz_arg(c, 1, cmd);
	switch (cmd) {
	case F_GETLK:
	case F_SETLK:
	case F_SETLKW:
	case F_GETLK64:
	case F_SETLK64:
	case F_SETLKW64:
	case F_OFD_GETLK:
	case F_OFD_SETLK:
	case F_OFD_SETLKW: {
		int wide = cmd != F_GETLK && cmd != F_SETLK && cmd != F_SETLKW;
		__u32 at = fz_space(g, c, 32);
		static const __u32 types[] = {F_RDLCK, F_WRLCK, F_UNLCK, 3, 0xffff};
		__u32 tw = types[fz_below(g, 5)];
		tw |= fz_below(g, 3) << 16;
		fz_put32(c, at, tw);
		if (wide) {
			fz_put32(c, at + 4, 0);
			fz_put64(c, at + 8, fz_chance(g, 80) ? fz_below(g, 100) : fz_word64(g));
			fz_put64(c, at + 16, fz_chance(g, 80) ? fz_below(g, 100) : fz_word64(g));
			fz_put32(c, at + 24, 0);
		} else {
			fz_put32(c, at + 4, fz_below(g, 100));
			fz_put32(c, at + 8, fz_chance(g, 80) ? fz_below(g, 100) : fz_word(g));
			fz_put32(c, at + 12, 0);
		}
		fz_arg(c, 2, fz_ptr_or_bad(g, c, at, wide ? 32 : 16));
		break;
	}
	case F_SETOWN_EX:
	case F_GETOWN_EX: {
		__u32 at = fz_space(g, c, 8);
		fz_put32(c, at, fz_below(g, 4));
		fz_fix_in(c, at + 4, FZ_S_PID, FZ_FIX_IN);
		fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 8));
		break;
	}
	case F_SET_RW_HINT:
	case F_GET_RW_HINT:
	case F_SET_FILE_RW_HINT:
	case F_GET_FILE_RW_HINT: {
		__u32 at = fz_space(g, c, 8);
		fz_put64(c, at, fz_below(g, 7));
		fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 8));
		break;
	}
	case F_SETFL:
		fz_arg(c, 2, fz_flags(g, &open_flags));
		break;
	case F_SETOWN:
		if (fz_chance(g, 60))
			fz_arg_slot(c, 2, FZ_S_PID);
		else
			fz_arg(c, 2, fz_word(g));
		break;
	case F_SETPIPE_SZ:
		fz_arg(c, 2, fz_chance(g, 50) ? 4096u << fz_below(g, 10) : fz_word(g));
		break;
	case F_ADD_SEALS:
		fz_arg(c, 2, fz_below(g, 32));
		break;
	case F_NOTIFY: {
		__u32 mask = fz_below(g, 64);
		fz_arg(c, 2, mask | (fz_chance(g, 50) ? 0x80000000u : 0));
		break;
	}
	case F_SETLEASE:
		fz_arg(c, 2, fz_below(g, 3));
		break;
	default:
		fz_arg(c, 2, fz_chance(g, 50) ? fz_below(g, 64) : fz_word(g));
		break;
	}
	if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)
		fz_ret_new(g, c, FZ_K_FILE, 0);
}

static void b_mknod(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 types[] = {S_IFREG, S_IFIFO, S_IFSOCK, S_IFCHR, S_IFBLK, 0, S_IFDIR, S_IFLNK};
	static const __u32 devs[] = {0, 0x103, 0x105, 0x501, 0x502, 0x1, 0xffffffff, 0x700};
	fz_arg_fd(g, c, 0, KM_DIR);
	fz_arg(c, 1, fz_path(g, c, 1));
	__u32 type = types[fz_below(g, 8)];
	fz_arg(c, 2, type | (fz_chance(g, 80) ? 0644 : fz_below(g, 010000)));
	fz_arg(c, 3, devs[fz_below(g, 8)]);
}

/* mknod: the path, the type and mode, the device (mknodat's, less the
 * directory). */
static void b_old_mknod(struct fz_gen *g, struct fz_call *c)
{
	b_mknod(g, c);
	__u32 path = c->arg[1], mode = c->arg[2], dev = c->arg[3];
	c->refs = 0;
	c->arg[3] = 0;
	c->nargs = 3;
	fz_arg(c, 0, path);
	fz_arg(c, 1, mode);
	fz_arg(c, 2, dev);
}

static const char *const xattr_names[] = {"user.a",
					  "user.b",
					  "trusted.t",
					  "security.capability",
					  "security.apparmor",
					  "system.posix_acl_access",
					  "system.posix_acl_default",
					  "user.",
					  "",
					  "bogus.x",
					  "security.unknown",
					  "user.longlonglonglonglonglonglonglonglonglonglonglonglonglonglonglonglong"};

/* A value fit for the name now and then: file capabilities and ACLs. */
static __u32 xattr_value(struct fz_gen *g, struct fz_call *c, const char *name, __u32 *len)
{
	struct fz_buf b;
	b.len = 0;
	if (!strcmp(name, "security.capability") && fz_chance(g, 70)) {
		static const __u32 revs[] = {0x01000000, 0x02000000, 0x03000000};
		unsigned int r = fz_below(g, 3);
		fz_buf_put32(&b, revs[r] | fz_below(g, 2));
		for (unsigned int i = 0; i < (r ? 4u : 2u); i++)
			fz_buf_put32(&b, fz_chance(g, 50) ? 0xffffffffu : fz_rand(g));
		if (r == 2)
			fz_buf_put32(&b, fz_chance(g, 50) ? 0 : 65534);
	} else if (!strncmp(name, "system.posix_acl", 16) && fz_chance(g, 70)) {
		fz_buf_put32(&b, 2); /* version */
		unsigned int n = fz_below(g, 6);
		static const __u32 tags[] = {1, 2, 4, 8, 0x10, 0x20};
		for (unsigned int i = 0; i < n; i++) {
			fz_buf_put16(&b, tags[fz_below(g, 6)]);
			fz_buf_put16(&b, fz_below(g, 8));
			fz_buf_put32(&b, fz_chance(g, 50) ? 65534 : fz_word(g));
		}
	} else {
		__u32 n = fz_len(g, 512);
		if (n > 512)
			n = 512;
		for (__u32 i = 0; i < n; i++)
			fz_buf_put8(&b, fz_rand(g));
	}
	*len = b.len;
	return fz_buf_blob(g, c, &b);
}

static void xattr_set(struct fz_gen *g, struct fz_call *c, int kind)
{
	const char *name = xattr_names[fz_below(g, sizeof xattr_names / sizeof xattr_names[0])];
	if (kind == 2)
		fz_arg_fd(g, c, 0, KM_FILE | KM_DIR);
	else
		fz_arg(c, 0, fz_path(g, c, 1));
	fz_arg(c, 1, fz_string(g, c, name));
	__u32 len;
	__u32 v = xattr_value(g, c, name, &len);
	fz_arg(c, 2, fz_ptr_or_bad(g, c, v, len));
	fz_arg(c, 3, fz_chance(g, 90) ? len : fz_len(g, 65536));
	fz_arg(c, 4, fz_pick(g, &xattr_flags));
}

static void b_setxattr(struct fz_gen *g, struct fz_call *c)
{
	xattr_set(g, c, 0);
}
static void b_fsetxattr(struct fz_gen *g, struct fz_call *c)
{
	xattr_set(g, c, 2);
}

static void xattr_get(struct fz_gen *g, struct fz_call *c, int kind, int list)
{
	if (kind == 2)
		fz_arg_fd(g, c, 0, KM_ANY);
	else
		fz_arg(c, 0, fz_path(g, c, 0));
	unsigned int i = 1;
	if (!list)
		fz_arg(c, i++, fz_string(g, c, xattr_names[fz_below(g, sizeof xattr_names / sizeof xattr_names[0])]));
	__u32 n = fz_len(g, 1024), room = n > 1024 ? 1024 : n;
	fz_arg(c, i, fz_ptr_or_bad(g, c, fz_space(g, c, room ? room : 1), n));
	fz_arg(c, i + 1, n);
}

static void b_getxattr(struct fz_gen *g, struct fz_call *c)
{
	xattr_get(g, c, 0, 0);
}
static void b_fgetxattr(struct fz_gen *g, struct fz_call *c)
{
	xattr_get(g, c, 2, 0);
}
static void b_listxattr(struct fz_gen *g, struct fz_call *c)
{
	xattr_get(g, c, 0, 1);
}
static void b_flistxattr(struct fz_gen *g, struct fz_call *c)
{
	xattr_get(g, c, 2, 1);
}

static void b_removexattr(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, fz_path(g, c, 1));
	fz_arg(c, 1, fz_string(g, c, xattr_names[fz_below(g, sizeof xattr_names / sizeof xattr_names[0])]));
}

static void b_fremovexattr(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_FILE | KM_DIR);
	fz_arg(c, 1, fz_string(g, c, xattr_names[fz_below(g, sizeof xattr_names / sizeof xattr_names[0])]));
}

static void b_ioctl_file(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(cmds, 0x5421 /* FIONBIO */, 0x541b /* FIONREAD */, 0x5451 /* FIOCLEX */, 0x5450 /* FIONCLEX */,
		    0x5452 /* FIOASYNC */, 0x80046601 /* FS_IOC_GETFLAGS */, 0x40046602 /* FS_IOC_SETFLAGS */,
		    0x80047601 /* FS_IOC_GETVERSION */, 0xc020660b /* FS_IOC_FIEMAP */, 0x40049409 /* FICLONE */,
		    0x4020940d /* FICLONERANGE */, 0xc0189436 /* FIDEDUPERANGE */, 0x801c581f /* FS_IOC_FSGETXATTR */,
		    0x401c5820 /* FS_IOC_FSSETXATTR */, 0x5460 /* FIOQSIZE */, 0x00000001 /* FIBMAP */,
		    0x80081272 /* BLKGETSIZE64 */, 0x8004940b /* FS_IOC_GETFSLABEL? */);
	__u32 cmd = fz_pick(g, &cmds);
	fz_arg_fd(g, c, 0, KM_FILE | KM_DIR | FZ_KM(FZ_K_PIPE) | FZ_KM(FZ_K_SOCK));
	fz_arg(c, 1, cmd);
	__u32 at = fz_space(g, c, 256);
	if (cmd == 0x40046602) {
		/* The immutable and append-only bits stay out of a file the
		 * worker must still clear up. */
		fz_put32(c, at, fz_rand(g) & ~(__u32)(FSFLAG_IMMUTABLE | FSFLAG_APPEND));
	} else if (cmd == 0x40049409) {
		fz_arg_fd(g, c, 2, KM_FILE);
		return;
	} else {
		fz_put_random(g, c, at, 64);
		if (cmd == 0xc020660b) {
			fz_put64(c, at, 0);
			fz_put64(c, at + 8, fz_chance(g, 50) ? ~0ull : 4096);
			fz_put32(c, at + 16, fz_below(g, 8));
			fz_put32(c, at + 24, fz_below(g, 8));
		}
		if (cmd == 0x401c5820)
			fz_put32(c, at, fz_rand(g) & ~(__u32)(XFLAG_IMMUTABLE | XFLAG_APPEND));
	}
	fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 64));
}

static void b_utimensat(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, 32);
	for (int i = 0; i < 2; i++) {
		static const __u32 ns[] = {0, 1, 999999999, 1000000000, UTIME_NOW, UTIME_OMIT};
		fz_put64(c, at + 16 * i, fz_chance(g, 70) ? fz_below(g, 2000000000) : fz_word64(g));
		fz_put64(c, at + 16 * i + 8, ns[fz_below(g, 6)]);
	}
	fz_arg_fd(g, c, 0, KM_DIR | KM_FILE);
	fz_arg(c, 1, fz_chance(g, 10) ? 0 : fz_path(g, c, 1));
	fz_arg(c, 2, fz_chance(g, 20) ? 0 : fz_ptr_or_bad(g, c, at, 32));
	fz_arg(c, 3, fz_flags(g, &at_flags));
}

/* An offset for the splicing calls: a pointer to a 64-bit word, or none. */
static __u32 offset_ptr(struct fz_gen *g, struct fz_call *c)
{
	if (fz_chance(g, 50))
		return 0;
	__u32 at = fz_space(g, c, 8);
	fz_put64(c, at, fz_chance(g, 80) ? fz_below(g, 8192) : fz_word64(g));
	return fz_ptr_or_bad(g, c, at, 8);
}

static void b_splice(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_PIPE | KM_FILE | KM_SOCK);
	fz_arg(c, 1, offset_ptr(g, c));
	fz_arg_fd(g, c, 2, KM_PIPE | KM_FILE | KM_SOCK);
	fz_arg(c, 3, offset_ptr(g, c));
	fz_arg(c, 4, fz_len(g, 65536));
	fz_arg(c, 5, fz_flags(g, &splice_flags));
}

static void b_copy_file_range(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_FILE);
	fz_arg(c, 1, offset_ptr(g, c));
	fz_arg_fd(g, c, 2, KM_FILE);
	fz_arg(c, 3, offset_ptr(g, c));
	fz_arg(c, 4, fz_len(g, 65536));
	fz_arg(c, 5, fz_chance(g, 90) ? 0 : fz_word(g));
}

static void b_sendfile(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_RW);
	fz_arg_fd(g, c, 1, KM_FILE | KM_PIPE | KM_SOCK | FZ_KM(FZ_K_SYSFILE));
	fz_arg(c, 2, offset_ptr(g, c));
	fz_arg(c, 3, fz_len(g, 65536));
}

static void b_vmsplice(struct fz_gen *g, struct fz_call *c)
{
	__u32 total, n = fz_below(g, 5);
	fz_arg_fd(g, c, 0, KM_PIPE);
	fz_arg(c, 1, fz_iovec(g, c, n, fz_chance(g, 50), &total));
	fz_arg(c, 2, fz_chance(g, 95) ? n : fz_word(g));
	fz_arg(c, 3, fz_flags(g, &splice_flags));
}

static void b_name_to_handle(struct fz_gen *g, struct fz_call *c)
{
	__u32 h = fz_space(g, c, 136), m = fz_space(g, c, 4);
	fz_put32(c, h, fz_chance(g, 80) ? 128 : fz_word(g));
	fz_arg_fd(g, c, 0, KM_DIR);
	fz_arg(c, 1, fz_path(g, c, 0));
	fz_arg(c, 2, fz_ptr_or_bad(g, c, h, 136));
	fz_arg(c, 3, fz_ptr_or_bad(g, c, m, 4));
	fz_arg(c, 4, fz_flags(g, &at_flags));
}

static void b_open_by_handle(struct fz_gen *g, struct fz_call *c)
{
	__u32 h = fz_space(g, c, 72);
	fz_put32(c, h, fz_chance(g, 80) ? 8 : fz_word(g));
	fz_put32(c, h + 4, fz_below(g, 4));
	fz_put_random(g, c, h + 8, 64);
	fz_arg_fd(g, c, 0, KM_DIR | KM_FILE);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, h, 72));
	fz_arg(c, 2, fz_flags(g, &open_flags));
	fz_ret_new(g, c, FZ_K_FILE, 0);
}

static void b_chdir(struct fz_gen *g, struct fz_call *c)
{
	static const char *const dirs[] = {"d0", "d1", "d0/d1", "m0", "/tmp/fz/shared/d", "nonexistent", "f0"};
	fz_arg(c, 0, fz_string(g, c, dirs[fz_below(g, sizeof dirs / sizeof dirs[0])]));
}

static void b_statfs(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, fz_path(g, c, 0));
	fz_arg(c, 1, fz_chance(g, 85) ? 84 : fz_len(g, 128));
	fz_arg(c, 2, fz_ptr_or_bad(g, c, fz_space(g, c, 128), 84));
}

static void b_fstatfs(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, KM_ANY);
	fz_arg(c, 1, fz_chance(g, 85) ? 84 : fz_len(g, 128));
	fz_arg(c, 2, fz_ptr_or_bad(g, c, fz_space(g, c, 128), 84));
}

static void b_pipe(struct fz_gen *g, struct fz_call *c)
{
	__u32 fds = fz_space(g, c, 8);
	fz_arg(c, 0, fz_ptr_or_bad(g, c, fds, 8));
	fz_out_new(g, c, fds, FZ_K_PIPE, 0);
	fz_out_new(g, c, fds + 4, FZ_K_PIPE, 1);
}

static void b_pipe2(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, O_NONBLOCK, O_CLOEXEC, O_DIRECT);
	__u32 fds = fz_space(g, c, 8);
	fz_arg(c, 0, fz_ptr_or_bad(g, c, fds, 8));
	fz_arg(c, 1, fz_flags(g, &flags));
	fz_out_new(g, c, fds, FZ_K_PIPE, 0);
	fz_out_new(g, c, fds + 4, FZ_K_PIPE, 1);
}

static void b_fifo(struct fz_gen *g, struct fz_call *c)
{
	static const char *const fifos[] = {"p0", "/tmp/fz/shared/fifo", "f0"};
	fz_arg(c, 0, (__u32)AT_FDCWD);
	fz_arg(c, 1, fz_string(g, c, fifos[fz_below(g, 3)]));
	/* Without waiting for the other end. */
	fz_arg(c, 2, (fz_chance(g, 50) ? O_RDONLY : O_RDWR) | O_NONBLOCK);
	fz_ret_new(g, c, FZ_K_PIPE, 2);
}

#define RDBUF 8192

FZ_TABLE(fz_fs_table, "fs", {SC(openat), .weight = 40, .nargs = 4, .build = b_openat},
	 {SV(openat, "dir"), .weight = 10, .nargs = 3, .build = b_open_dir},
	 {SV(openat, "sys"), .weight = 15, .nargs = 3, .build = b_open_sys},
	 {SV(openat, "proc_write"), .weight = 6, .nargs = 3, .build = b_write_proc},
	 {SC(openat2), .weight = 6, .nargs = 4, .build = b_openat2},
	 {SC(open), .weight = 4, ARGS(A_WPATH, A_FLAGS(open_flags), A_MODE), .ret = FZ_K_FILE},
	 {SC(creat), .weight = 2, ARGS(A_WPATH, A_MODE), .ret = FZ_K_FILE}, {SC(close), .weight = 20, ARGS(A_FDANY)},
	 {SC(pipe2), .weight = 8, .nargs = 2, .build = b_pipe2}, {SC(pipe), .weight = 1, .nargs = 1, .build = b_pipe},
	 {SV(openat, "fifo"), .weight = 3, .nargs = 3, .build = b_fifo},
	 {SC(close_range), .weight = 1, ARGS(A_INT(3, 1000), A_INT(3, 1000), A_FLAGS(close_range_flags))},
	 {SC(read), .weight = 30, ARGS(A_FD(KM_RW), A_OUT(2, RDBUF), A_LEN)},
	 {SC(write), .weight = 30, ARGS(A_FD(KM_RW), A_IN(2, RDBUF), A_LEN)},
	 {SC(pread64), .weight = 10, ARGS(A_FD(KM_RW), A_OUT(2, RDBUF), A_LEN, A_CONST(0), A_WORD, A_HI)},
	 {SC(pwrite64), .weight = 10, ARGS(A_FD(KM_RW), A_IN(2, RDBUF), A_LEN, A_CONST(0), A_WORD, A_HI)},
	 {SC(readv), .weight = 6, .nargs = 3, .build = b_readv},
	 {SC(writev), .weight = 6, .nargs = 3, .build = b_writev},
	 {SC(preadv), .weight = 3, .nargs = 5, .build = b_preadv},
	 {SC(pwritev), .weight = 3, .nargs = 5, .build = b_pwritev},
	 {SC(preadv2), .weight = 3, .nargs = 6, .build = b_preadv2},
	 {SC(pwritev2), .weight = 3, .nargs = 6, .build = b_pwritev2},
	 {SC(lseek), .weight = 6, ARGS(A_FD(KM_RW), A_WORD, A_ENUM(whence))},
	 {SC(llseek), .weight = 3, ARGS(A_FD(KM_RW), A_HI, A_WORD, A_OUT(NOLEN, 8), A_ENUM(whence))},
	 {SC(dup), .weight = 6, ARGS(A_FDANY), .ret = FZ_K_FILE},
	 {SC(dup2), .weight = 3, ARGS(A_FDANY, A_INT(3, 1000)), .ret = FZ_K_FILE},
	 {SC(dup3), .weight = 3, ARGS(A_FDANY, A_INT(3, 1000), A_FLAGS(open_flags)), .ret = FZ_K_FILE},
	 {SC(fcntl64), .weight = 12, .nargs = 3, .build = b_fcntl},
	 {SC(fcntl), .weight = 2, .nargs = 3, .build = b_fcntl},
	 {SC(flock), .weight = 3, ARGS(A_FD(KM_FILE | KM_DIR), A_FLAGS(flock_ops))},
	 {SC(fsync), .weight = 2, ARGS(A_FD(KM_RW))}, {SC(fdatasync), .weight = 2, ARGS(A_FD(KM_RW))},
	 {SC(syncfs), .weight = 1, ARGS(A_FD(KM_RW))}, {SC(sync), .weight = 1},
	 {SC(ftruncate64), .weight = 5, ARGS(A_FD(KM_FILE), A_CONST(0), A_INT(0, 0x10000), A_HI)},
	 {SC(truncate64), .weight = 3, ARGS(A_WPATH, A_CONST(0), A_INT(0, 0x10000), A_HI)},
	 {SC(ftruncate), .weight = 1, ARGS(A_FD(KM_FILE), A_INT(0, 0x10000))},
	 {SC(truncate), .weight = 1, ARGS(A_WPATH, A_INT(0, 0x10000))},
	 {SC(fallocate), .weight = 5,
	  ARGS(A_FD(KM_FILE), A_FLAGS(falloc_modes), A_INT(0, 0x10000), A_HI, A_INT(1, 0x100000), A_HI)},
	 {SC(sync_file_range2), .weight = 2,
	  ARGS(A_FD(KM_FILE), A_FLAGS(sync_range_flags), A_WORD, A_HI, A_WORD, A_HI)},
	 {SC(arm_fadvise64_64), .weight = 2, ARGS(A_FD(KM_RW), A_ENUM(advice), A_WORD, A_HI, A_WORD, A_HI)},
	 {SC(readahead), .weight = 1, ARGS(A_FD(KM_FILE), A_CONST(0), A_WORD, A_HI, A_WORD)},
	 {SC(stat64), .weight = 5, ARGS(A_PATH, A_OUT(NOLEN, 104))},
	 {SC(lstat64), .weight = 3, ARGS(A_PATH, A_OUT(NOLEN, 104))},
	 {SC(fstat64), .weight = 6, ARGS(A_FDANY, A_OUT(NOLEN, 104))},
	 {SC(fstatat64), .weight = 3, ARGS(A_FD(KM_DIR), A_PATH, A_OUT(NOLEN, 104), A_FLAGS(at_flags))},
	 {SC(newstat), .weight = 1, ARGS(A_PATH, A_OUT(NOLEN, 64))},
	 {SC(newlstat), .weight = 1, ARGS(A_PATH, A_OUT(NOLEN, 64))},
	 {SC(newfstat), .weight = 1, ARGS(A_FDANY, A_OUT(NOLEN, 64))},
	 {SC(ustat), .weight = 1, ARGS(A_WORD, A_OUT(NOLEN, 32))},
	 {SC(statx), .weight = 5,
	  ARGS(A_FD(KM_DIR | KM_FILE), A_PATH, A_FLAGS(at_flags), A_FLAGS(statx_mask), A_OUT(NOLEN, 256))},
	 {SC(statfs64), .weight = 2, .nargs = 3, .build = b_statfs},
	 {SC(fstatfs64), .weight = 2, .nargs = 3, .build = b_fstatfs},
	 {SC(statfs), .weight = 1, ARGS(A_PATH, A_OUT(NOLEN, 64))},
	 {SC(fstatfs), .weight = 1, ARGS(A_FDANY, A_OUT(NOLEN, 64))},
	 {SC(quotactl), .weight = 1, ARGS(A_WORD, A_PATH, A_ID, A_PTR)},
	 {SC(bdflush), .weight = 1, ARGS(A_INT(0, 3), A_WORD)},
	 {SC(access), .weight = 2, ARGS(A_PATH, A_FLAGS(access_modes))},
	 {SC(faccessat2), .weight = 2, ARGS(A_FD(KM_DIR), A_PATH, A_FLAGS(access_modes), A_FLAGS(at_flags))},
	 {SC(faccessat), .weight = 1, ARGS(A_FD(KM_DIR), A_PATH, A_FLAGS(access_modes))},
	 {SC(chmod), .weight = 3, ARGS(A_WPATH, A_MODE)},
	 {SC(fchmod), .weight = 3, ARGS(A_FD(KM_FILE | KM_DIR), A_MODE)},
	 {SC(fchmodat), .weight = 2, ARGS(A_FD(KM_DIR), A_WPATH, A_MODE, A_FLAGS(at_flags))},
	 {SC(chown), .weight = 2, ARGS(A_WPATH, A_ID, A_ID)}, {SC(lchown), .weight = 1, ARGS(A_WPATH, A_ID, A_ID)},
	 {SC(fchown), .weight = 2, ARGS(A_FD(KM_FILE | KM_DIR), A_ID, A_ID)},
	 {SC(fchownat), .weight = 2, ARGS(A_FD(KM_DIR), A_WPATH, A_ID, A_ID, A_FLAGS(at_flags))},
	 {SC(chown16), .weight = 1, ARGS(A_WPATH, A_ID, A_ID)}, {SC(lchown16), .weight = 1, ARGS(A_WPATH, A_ID, A_ID)},
	 {SC(fchown16), .weight = 1, ARGS(A_FD(KM_FILE | KM_DIR), A_ID, A_ID)},
	 {SC(link), .weight = 3, ARGS(A_WPATH, A_WPATH)},
	 {SC(linkat), .weight = 2, ARGS(A_FD(KM_DIR), A_WPATH, A_FD(KM_DIR), A_WPATH, A_FLAGS(at_flags))},
	 {SC(symlink), .weight = 3, ARGS(A_PATH, A_WPATH)},
	 {SC(symlinkat), .weight = 1, ARGS(A_PATH, A_FD(KM_DIR), A_WPATH)}, {SC(unlink), .weight = 4, ARGS(A_WPATH)},
	 {SC(unlinkat), .weight = 3, ARGS(A_FD(KM_DIR), A_WPATH, A_FLAGS(at_flags))},
	 {SC(rename), .weight = 4, ARGS(A_WPATH, A_WPATH)},
	 {SC(renameat2), .weight = 3, ARGS(A_FD(KM_DIR), A_WPATH, A_FD(KM_DIR), A_WPATH, A_FLAGS(rename_flags))},
	 {SC(renameat), .weight = 1, ARGS(A_FD(KM_DIR), A_WPATH, A_FD(KM_DIR), A_WPATH)},
	 {SC(mkdir), .weight = 4, ARGS(A_WPATH, A_MODE)},
	 {SC(mkdirat), .weight = 2, ARGS(A_FD(KM_DIR), A_WPATH, A_MODE)}, {SC(rmdir), .weight = 3, ARGS(A_WPATH)},
	 {SC(mknodat), .weight = 3, .nargs = 4, .build = b_mknod},
	 {SC(mknod), .weight = 1, .nargs = 3, .build = b_old_mknod},
	 {SC(readlink), .weight = 2, ARGS(A_PATH, A_OUT(2, 4096), A_LEN)},
	 {SC(readlinkat), .weight = 2, ARGS(A_FD(KM_DIR), A_PATH, A_OUT(3, 4096), A_LEN)},
	 {SC(utimensat), .weight = 2, .nargs = 4, .build = b_utimensat},
	 {SC(utimensat_time32), .weight = 1, .nargs = 4, .build = b_utimensat},
	 {SC(utimes_time32), .weight = 1, ARGS(A_WPATH, A_ITIME)},
	 {SC(futimesat_time32), .weight = 1, ARGS(A_FD(KM_DIR), A_WPATH, A_ITIME)},
	 {SC(getdents64), .weight = 6, ARGS(A_FD(KM_DIR | FZ_KM(FZ_K_SYSFILE)), A_OUT(2, 4096), A_LEN)},
	 {SC(getdents), .weight = 2, ARGS(A_FD(KM_DIR | FZ_KM(FZ_K_SYSFILE)), A_OUT(2, 4096), A_LEN)},
	 {SC(chdir), .weight = 1, .nargs = 1, .build = b_chdir}, {SC(fchdir), .weight = 1, ARGS(A_FD(KM_DIR))},
	 {SC(getcwd), .weight = 1, ARGS(A_OUT(1, 4096), A_LEN)}, {SC(umask), .weight = 1, ARGS(A_MODE)},
	 {SC(setxattr), .weight = 4, .nargs = 5, .build = b_setxattr},
	 {SC(lsetxattr), .weight = 1, .nargs = 5, .build = b_setxattr},
	 {SC(fsetxattr), .weight = 4, .nargs = 5, .build = b_fsetxattr},
	 {SC(getxattr), .weight = 3, .nargs = 4, .build = b_getxattr},
	 {SC(lgetxattr), .weight = 1, .nargs = 4, .build = b_getxattr},
	 {SC(fgetxattr), .weight = 3, .nargs = 4, .build = b_fgetxattr},
	 {SC(listxattr), .weight = 2, .nargs = 3, .build = b_listxattr},
	 {SC(llistxattr), .weight = 1, .nargs = 3, .build = b_listxattr},
	 {SC(flistxattr), .weight = 2, .nargs = 3, .build = b_flistxattr},
	 {SC(removexattr), .weight = 2, .nargs = 2, .build = b_removexattr},
	 {SC(lremovexattr), .weight = 1, .nargs = 2, .build = b_removexattr},
	 {SC(fremovexattr), .weight = 2, .nargs = 2, .build = b_fremovexattr},
	 {SV(ioctl, "file"), .weight = 8, .nargs = 3, .build = b_ioctl_file},
	 {SC(splice), .weight = 6, .nargs = 6, .build = b_splice},
	 {SC(tee), .weight = 3, ARGS(A_FD(KM_PIPE), A_FD(KM_PIPE), A_WORD, A_FLAGS(splice_flags))},
	 {SC(vmsplice), .weight = 3, .nargs = 4, .build = b_vmsplice},
	 {SC(sendfile64), .weight = 4, .nargs = 4, .build = b_sendfile},
	 {SC(sendfile), .weight = 1, .nargs = 4, .build = b_sendfile},
	 {SC(copy_file_range), .weight = 4, .nargs = 6, .build = b_copy_file_range},
	 {SC(name_to_handle_at), .weight = 2, .nargs = 5, .build = b_name_to_handle},
	 {SC(open_by_handle_at), .weight = 2, .nargs = 3, .build = b_open_by_handle},
	 {SC(chroot), .weight = 1, ARGS(A_WPATH)}, {SC(acct), .weight = 1, ARGS(A_WPATH)}, );
