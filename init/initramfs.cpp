// The unpacker of "newc" cpio archives into the initial root: a byte-driven
// state machine that takes an archive in pieces of any size, so that the
// decompressors can hand it their output as it comes.  Several archives,
// plain or compressed, may follow each other with NUL padding between them.
//
// The input is outside data (the boot loader's initrd): every field is
// checked before it is used, and nothing is read past the end of the piece
// or the buffer given.
#include <ovrin/decompress.h>
#include <ovrin/err.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/initramfs.h>
#include <ovrin/list.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned long CPIO_HDRLEN = 110;

// Name area after the header: the name padded so that the data that follows
// starts on a 4-byte boundary (the header is 110 bytes, 2 short of one).
constexpr u64 N_ALIGN(u64 len)
{
	return ((len + 1) & ~u64(3)) + 2;
}

enum state_t { Start, Collect, GotHeader, SkipIt, GotName, CopyFile, GotSymlink, Reset };

constinit const char *message;
constinit char *header_buf, *symlink_buf, *name_buf;
constinit state_t state, next_state;
constinit char *victim;
constinit unsigned long byte_count;
constinit loff_t this_header, next_header;
constinit char *collected;
constinit unsigned long remains;
constinit char *collect;
constinit unsigned long ino, major, minor, nlink, body_len, name_len;
constinit umode_t mode;
constinit uid_t uid;
constinit gid_t gid;
constinit u32 rdev;
constinit s64 mtime;
constinit struct file *wfile;
constinit loff_t wfile_pos;
constinit long my_inptr;
char msg_buf[64];

__cold void error(const char *x)
{
	if (!message)
		message = x;
}

// Hard links: the first path seen for each (inode, device, type).
struct link_entry {
	link_entry *next;
	unsigned long ino, minor, major;
	umode_t mode;
	char *name;
};
constinit link_entry *head[32];

unsigned hash(unsigned long maj, unsigned long min, unsigned long i)
{
	unsigned long h = i + min + (maj << 3);
	h += h >> 5;
	return h & 31;
}

// The path already made for this file, or null after recording this one.
const char *find_link(const char *name)
{
	link_entry **p;
	for (p = head + hash(major, minor, ino); *p; p = &(*p)->next) {
		link_entry *q = *p;
		if (q->ino == ino && q->minor == minor && q->major == major && ((q->mode ^ mode) & S_IFMT) == 0)
			return q->name;
	}
	auto *q = static_cast<link_entry *>(kmalloc(sizeof(link_entry), GFP_KERNEL));
	char *copy = kstrdup(name, GFP_KERNEL);
	if (!q || !copy)
		panic("can't allocate link hash entry");
	*q = {nullptr, ino, minor, major, mode, copy};
	*p = q;
	return nullptr;
}

void free_hash()
{
	for (link_entry *&bucket : head) {
		while (bucket) {
			link_entry *q = bucket;
			bucket = q->next;
			kfree(q->name);
			kfree(q);
		}
	}
}

void do_utime(const char *filename, s64 t)
{
	struct timespec64 ts[2] = {{t, 0}, {t, 0}};
	init_utimes(filename, ts);
}

void do_utime_path(const struct path *path, s64 t)
{
	struct timespec64 ts[2] = {{t, 0}, {t, 0}};
	vfs_utimes(path, ts);
}

// Directories get their times last, once nothing more is made inside them.
struct dir_entry {
	struct list_head list;
	s64 mtime;
	char *name;
};
LIST_HEAD(dir_list);

void dir_add(const char *name, s64 t)
{
	auto *de = static_cast<dir_entry *>(kmalloc(sizeof(dir_entry), GFP_KERNEL));
	char *copy = kstrdup(name, GFP_KERNEL);
	if (!de || !copy)
		panic("can't allocate dir_entry buffer");
	de->name = copy;
	de->mtime = t;
	list_add(&de->list, &dir_list);
}

void dir_utime()
{
	dir_entry *de, *tmp;
	list_for_each_entry_safe(de, tmp, &dir_list, list) {
		list_del(&de->list);
		do_utime(de->name, de->mtime);
		kfree(de->name);
		kfree(de);
	}
}

// One 8-character field as simple_strtoul reads it in base 16 (a "0x"
// prefix skipped, digits of either case up to the first other character),
// without its general-purpose 64-bit loop: thirteen fields an entry add up
// over an archive of thousands of files.
unsigned long hex_field(const char *s)
{
	unsigned int i = s[0] == '0' && (s[1] | 0x20) == 'x' ? 2 : 0;
	unsigned long v = 0;
	for (; i < 8; i++) {
		unsigned int c = static_cast<unsigned char>(s[i]);
		unsigned int d = c - '0';
		if (d > 9) {
			d = (c | 0x20) - 'a';
			if (d > 5)
				break;
			d += 10;
		}
		v = v << 4 | d;
	}
	return v;
}

void parse_header(const char *s)
{
	unsigned long parsed[12];
	s += 6;
	for (unsigned long &field : parsed) {
		field = hex_field(s);
		s += 8;
	}
	ino = parsed[0];
	mode = umode_t(parsed[1]);
	uid = parsed[2];
	gid = parsed[3];
	nlink = parsed[4];
	mtime = s64(parsed[5]);
	body_len = parsed[6];
	major = parsed[7];
	minor = parsed[8];
	rdev = new_encode_dev(unsigned(parsed[9]), unsigned(parsed[10]));
	name_len = parsed[11];
}

void eat(unsigned long n)
{
	victim += n;
	this_header += n;
	byte_count -= n;
}

void read_into(char *buf, unsigned long size, state_t next)
{
	if (byte_count >= size) {
		collected = victim;
		eat(size);
		state = next;
	} else {
		collect = collected = buf;
		remains = size;
		next_state = next;
		state = Collect;
	}
}

int do_start()
{
	read_into(header_buf, CPIO_HDRLEN, GotHeader);
	return 0;
}

int do_collect()
{
	unsigned long n = remains < byte_count ? remains : byte_count;
	memcpy(collect, victim, n);
	eat(n);
	collect += n;
	if ((remains -= n) != 0)
		return 1;
	state = next_state;
	return 0;
}

int do_header()
{
	if (!memcmp(collected, "070707", 6)) {
		error("incorrect cpio method used: use -H newc option");
		return 1;
	}
	if (memcmp(collected, "070701", 6)) {
		error("no cpio magic");
		return 1;
	}
	parse_header(collected);
	next_header = (this_header + loff_t(N_ALIGN(name_len)) + loff_t(body_len) + 3) & ~loff_t(3);
	state = SkipIt;
	next_state = Reset;
	if (name_len == 0 || name_len > PATH_MAX)
		return 0;
	if (S_ISLNK(mode)) {
		if (body_len > PATH_MAX)
			return 0;
		collect = collected = symlink_buf;
		remains = N_ALIGN(name_len) + body_len;
		next_state = GotSymlink;
		state = Collect;
		return 0;
	}
	if (S_ISREG(mode) || !body_len)
		read_into(name_buf, N_ALIGN(name_len), GotName);
	return 0;
}

int do_skip()
{
	if (this_header + loff_t(byte_count) < next_header) {
		eat(byte_count);
		return 1;
	}
	eat(static_cast<unsigned long>(next_header - this_header));
	state = next_state;
	return 0;
}

int do_reset()
{
	while (byte_count && *victim == '\0')
		eat(1);
	if (byte_count && (this_header & 3))
		error("broken padding");
	return 1;
}

// Makes room for an entry of another file type (a directory is removed as
// one, anything else unlinked); symbolic links are not followed.
void clean_path(const char *path, umode_t fmode)
{
	struct kstat st;
	if (!init_stat(path, &st, AT_SYMLINK_NOFOLLOW) && (st.mode ^ fmode) & S_IFMT) {
		if (S_ISDIR(st.mode))
			init_rmdir(path);
		else
			init_unlink(path);
	}
}

// 1: made as a hard link to an earlier entry; 0: make it normally; -1:
// the link failed and the entry is skipped.
int maybe_link()
{
	if (nlink >= 2) {
		const char *old = find_link(collected);
		if (old) {
			clean_path(collected, 0);
			return init_link(old, collected) < 0 ? -1 : 1;
		}
	}
	return 0;
}

// A name is all its name size says, its one NUL at the end: with one
// before (a name size that counts past the name), the entry would be
// made under a name cut short, which is not the archive's.
__cold bool inner_nul(const char *name, const char *what)
{
	if (!memchr(name, '\0', name_len - 1))
		return false;
	pr_err("initramfs %s with a NUL inside: %s\n", what, name);
	error("malformed archive");
	return true;
}

int do_name()
{
	state = SkipIt;
	next_state = Reset;
	if (collected[name_len - 1] != '\0') {
		pr_err("initramfs name without nulterm: %.*s\n", int(name_len), collected);
		error("malformed archive");
		return 1;
	}
	if (inner_nul(collected, "name"))
		return 1;
	if (!strcmp(collected, "TRAILER!!!")) {
		free_hash();
		return 0;
	}
	clean_path(collected, mode);
	if (S_ISREG(mode)) {
		int ml = maybe_link();
		if (ml >= 0) {
			int openflags = O_WRONLY | O_CREAT | O_LARGEFILE;
			if (ml != 1)
				openflags |= O_TRUNC;
			wfile = filp_open(collected, openflags, mode);
			if (IS_ERR(wfile))
				return 0;
			wfile_pos = 0;
			vfs_fchown(wfile, uid, gid);
			vfs_fchmod(wfile, mode);
			if (body_len)
				vfs_truncate(&wfile->f_path, loff_t(body_len));
			state = CopyFile;
		}
	} else if (S_ISDIR(mode)) {
		init_mkdir(collected, mode);
		init_chown(collected, uid, gid, 0);
		init_chmod(collected, mode);
		dir_add(collected, mtime);
	} else if (S_ISBLK(mode) || S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
		if (maybe_link() == 0) {
			init_mknod(collected, mode, rdev);
			init_chown(collected, uid, gid, 0);
			init_chmod(collected, mode);
			do_utime(collected, mtime);
		}
	}
	return 0;
}

// All of count unless the write failed: retried on interruption, stopped
// by a write of nothing.
ssize_t xwrite(struct file *file, const char *p, size_t count, loff_t *pos)
{
	ssize_t out = 0;
	while (count) {
		ssize_t rv = kernel_write(file, p, count, pos);
		if (rv < 0) {
			if (rv == -EINTR || rv == -EAGAIN)
				continue;
			return out ? out : rv;
		}
		if (rv == 0)
			break;
		p += rv;
		out += rv;
		count -= size_t(rv);
	}
	return out;
}

int do_copy()
{
	if (byte_count >= body_len) {
		if (xwrite(wfile, victim, body_len, &wfile_pos) != ssize_t(body_len))
			error("write error");
		do_utime_path(&wfile->f_path, mtime);
		fput(wfile);
		eat(body_len);
		state = SkipIt;
		return 0;
	}
	if (xwrite(wfile, victim, byte_count, &wfile_pos) != ssize_t(byte_count))
		error("write error");
	body_len -= byte_count;
	eat(byte_count);
	return 1;
}

int do_symlink()
{
	if (collected[name_len - 1] != '\0') {
		pr_err("initramfs symlink without nulterm: %.*s\n", int(name_len), collected);
		error("malformed archive");
		return 1;
	}
	if (inner_nul(collected, "symlink"))
		return 1;
	// The target is the whole data, a NUL at its end (that some archivers
	// count) aside: one inside would cut it short as well.
	const char *target = collected + N_ALIGN(name_len);
	const char *nul = static_cast<const char *>(memchr(target, '\0', body_len));
	if (nul && memchr_inv(nul, '\0', size_t(target + body_len - nul))) {
		pr_err("initramfs symlink target with a NUL inside: %s -> %s\n", collected, target);
		error("malformed archive");
		return 1;
	}
	collected[N_ALIGN(name_len) + body_len] = '\0';
	clean_path(collected, 0);
	init_symlink(collected + N_ALIGN(name_len), collected);
	init_chown(collected, uid, gid, AT_SYMLINK_NOFOLLOW);
	do_utime(collected, mtime);
	state = SkipIt;
	next_state = Reset;
	return 0;
}

// Indexed by state_t.
int (*const actions[])() = {do_start, do_collect, do_header, do_skip, do_name, do_copy, do_symlink, do_reset};

unsigned long write_buffer(char *buf, unsigned long len)
{
	byte_count = len;
	victim = buf;
	while (!actions[state]())
		;
	return len - byte_count;
}

// The decompressors' output: an archive may end inside it and the next
// start, after NUL padding; anything else there is junk.
long flush_buffer(void *bufv, unsigned long len)
{
	char *buf = static_cast<char *>(bufv);
	unsigned long orig_len = len, written;
	if (message)
		return -1;
	while ((written = write_buffer(buf, len)) < len && !message) {
		char c = buf[written];
		if (c == '0') {
			buf += written;
			len -= written;
			state = Start;
		} else if (c == 0) {
			buf += written;
			len -= written;
			state = Reset;
		} else {
			error("junk within compressed archive");
		}
	}
	return long(orig_len);
}

} // namespace

extern "C" const char *unpack_to_rootfs(char *buf, unsigned long len)
{
	header_buf = static_cast<char *>(kmalloc(CPIO_HDRLEN, GFP_KERNEL));
	symlink_buf = static_cast<char *>(kmalloc(PATH_MAX + N_ALIGN(PATH_MAX) + 1, GFP_KERNEL));
	name_buf = static_cast<char *>(kmalloc(N_ALIGN(PATH_MAX), GFP_KERNEL));
	if (!header_buf || !symlink_buf || !name_buf)
		panic("can't allocate buffers");

	state = Start;
	this_header = 0;
	message = nullptr;
	while (!message && len) {
		loff_t saved_offset = this_header;
		if (*buf == '0' && !(this_header & 3)) {
			state = Start;
			unsigned long written = write_buffer(buf, len);
			buf += written;
			len -= written;
			continue;
		}
		if (!*buf) {
			buf++;
			len--;
			this_header++;
			continue;
		}
		this_header = 0;
		const char *compress_name;
		my_inptr = 0;
		decompress_fn decompress =
			decompress_method(reinterpret_cast<unsigned char *>(buf), long(len), &compress_name);
		if (decompress) {
			int res = decompress(reinterpret_cast<unsigned char *>(buf), long(len), nullptr, flush_buffer,
					     nullptr, &my_inptr, error);
			if (res)
				error("decompressor failed");
		} else if (compress_name) {
			if (!message) {
				snprintf(msg_buf, sizeof(msg_buf), "compression method %s not configured",
					 compress_name);
				message = msg_buf;
			}
		} else {
			error("invalid magic at start of compressed archive");
		}
		if (state != Reset)
			error("junk at the end of compressed archive");
		// The gzip front end counts its 8-byte trailer as read even when
		// the input ends before it: never step past the buffer.
		unsigned long used = my_inptr < 0 ? 0 : (unsigned long)my_inptr;
		if (used > len)
			used = len;
		if (!used)
			error("decompressor failed");
		this_header = saved_offset + loff_t(used);
		buf += used;
		len -= used;
	}
	dir_utime();
	kfree(name_buf);
	kfree(symlink_buf);
	kfree(header_buf);
	return message;
}
