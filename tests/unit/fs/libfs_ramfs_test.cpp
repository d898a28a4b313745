// The simple file-system library and ramfs: listings through the cursor,
// the name operations, pinned dentries and their teardown, the mount
// option, file bodies in the page cache, bad inodes, and the buffer and
// transaction helpers.
#include "ovtest.h"
#include "ramfs_fixture.h"
#include "tfs.h"
#include "../../../fs/mount_internal.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/libfs.h>
#include <ovrin/pagemap.h>
#include <ovrin/ramfs.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <asm/uaccess.h>
#include <ovrin/highmem.h>
#include <ovrin/uio.h>

using namespace ramfs_test;

namespace {

// A listing consumer that takes at most `room` names per call.
struct collector {
	struct dir_context ctx;
	int room;
	char names[8][16];
	int count;

	static bool take(struct dir_context *ctx, const char *name, int len, loff_t, u64, unsigned int)
	{
		auto *c = reinterpret_cast<collector *>(ctx);
		if (c->room == 0 || c->count == 8)
			return false;
		c->room--;
		memcpy(c->names[c->count], name, size_t(len));
		c->names[c->count][len] = '\0';
		c->count++;
		return true;
	}
};

// One listing call with room for n names at the file's position.
int list_once(struct file *f, collector *c, int n)
{
	c->ctx.actor = collector::take;
	c->ctx.pos = f->f_pos;
	c->room = n;
	int err = f->f_op->iterate_shared(f, &c->ctx);
	f->f_pos = c->ctx.pos;
	return err;
}

ssize_t file_io(struct file *f, int rw, char *buf, size_t len, loff_t pos)
{
	struct kvec kv = {buf, len};
	struct iov_iter iter;
	iov_iter_kvec(&iter, rw, &kv, 1, len);
	struct kiocb iocb = {f, pos, nullptr};
	return rw == WRITE ? f->f_op->write_iter(&iocb, &iter) : f->f_op->read_iter(&iocb, &iter);
}

} // namespace

// A directory of three files listed one name per call: the dots, each
// file once, then nothing; a seek places the next call.
OVTEST(libfs, listing_one_entry_per_call_and_seeks)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *dir = make(m.root(), "d", S_IFDIR | 0755);
	ASSERT_TRUE(!(IS_ERR(dir)));
	struct dentry *files[3];
	const char *names[3] = {"a", "b", "c"};
	for (int i = 0; i < 3; i++) {
		files[i] = make(dir, names[i], S_IFREG | 0644);
		ASSERT_TRUE(!(IS_ERR(files[i])));
	}
	// A negative child is never listed.
	struct dentry *ghost = lookup_one_len("ghost", dir, 5);
	ASSERT_TRUE(!(IS_ERR(ghost)));
	{
		open_file of(m, dir, FMODE_READ);
		collector c = {};
		for (int call = 0; call < 7; call++)
			EXPECT_EQ(list_once(&of.f, &c, 1), 0);
		ASSERT_EQ(c.count, 5);
		EXPECT_STREQ(c.names[0], ".");
		EXPECT_STREQ(c.names[1], "..");
		int seen[3] = {};
		for (int i = 2; i < 5; i++)
			for (int k = 0; k < 3; k++)
				seen[k] += !strcmp(c.names[i], names[k]);
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(seen[k], 1);

		static const struct {
			loff_t to;
			int names;
		} seeks[] = {{0, 5}, {3, 2}, {100, 0}, {2, 3}};
		for (const auto &s : seeks) {
			EXPECT_EQ(of.f.f_op->llseek(&of.f, s.to, SEEK_SET), s.to);
			collector again = {};
			EXPECT_EQ(list_once(&of.f, &again, 8), 0);
			EXPECT_EQ(again.count, s.names);
		}
		EXPECT_EQ(of.f.f_op->llseek(&of.f, -1, SEEK_SET), -EINVAL);
		EXPECT_EQ(of.f.f_op->llseek(&of.f, 0, SEEK_END), -EINVAL);
	}
	// rmdir sees the files, not the negative child.
	struct inode *di = d_inode(m.root());
	EXPECT_EQ(di->i_op->rmdir(di, dir), -ENOTEMPTY);
	for (struct dentry *f : files)
		EXPECT_EQ(remove(dir, f), 0);
	unsigned int root_links = di->i_nlink;
	EXPECT_EQ(remove(m.root(), dir), 0);
	EXPECT_EQ(di->i_nlink, root_links - 1);
	dput(ghost);
}

// Renames within and across directories keep the link counts: a replaced
// empty directory takes one link from its old parent.
OVTEST(libfs, rename_link_counts)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct inode *ri = d_inode(m.root());
	struct dentry *a = make(m.root(), "a", S_IFDIR | 0755);
	struct dentry *b = make(m.root(), "b", S_IFDIR | 0755);
	struct dentry *x = make(a, "x", S_IFDIR | 0755);
	ASSERT_TRUE(!(IS_ERR(a) || IS_ERR(b) || IS_ERR(x)));
	struct dentry *y = lookup_one_len("y", b, 1);
	// x moves from a to b as y: a loses x's "..", b gains it.
	EXPECT_EQ(simple_rename(nullptr, d_inode(a), x, d_inode(b), y, 0), 0);
	EXPECT_EQ(d_inode(a)->i_nlink, 2u);
	EXPECT_EQ(d_inode(b)->i_nlink, 3u);
	d_move(x, y);
	dput(y);
	// a replaces the empty b... after b's child is gone; a non-empty
	// target is refused.
	EXPECT_EQ(simple_rename(nullptr, ri, a, ri, b, 0), -ENOTEMPTY);
	EXPECT_EQ(simple_rename(nullptr, ri, a, ri, b, 4), -EINVAL);
	EXPECT_EQ(remove(b, x), 0);
	unsigned int links = ri->i_nlink;
	unsigned int b_links = d_inode(b)->i_nlink;
	struct inode *old_b = d_inode(b);
	ihold(old_b);
	EXPECT_EQ(simple_rename(nullptr, ri, a, ri, b, RENAMEF_NOREPLACE), 0);
	EXPECT_EQ(ri->i_nlink, links - 1);
	EXPECT_EQ(old_b->i_nlink, b_links - 2);
	iput(old_b);
	d_move(a, b);
	dput(b);
	EXPECT_EQ(remove(m.root(), a), 0);
}

// Pinned dentries: d_genocide drops each pin once however often it runs;
// the LRU gives a dentry used again a second pass.
OVTEST(libfs, genocide_twice_and_the_lru_second_chance)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *dir = make(m.root(), "t", S_IFDIR | 0755);
	struct dentry *f = make(dir, "f", S_IFREG | 0644);
	ASSERT_TRUE(!(IS_ERR(dir) || IS_ERR(f)));
	// Each holds its pin and our reference; the directory also its
	// child's.
	EXPECT_EQ(d_count(dir), 3u);
	EXPECT_EQ(d_count(f), 2u);
	d_genocide(m.root());
	EXPECT_EQ(d_count(dir), 2u);
	EXPECT_EQ(d_count(f), 1u);
	d_genocide(m.root());
	EXPECT_EQ(d_count(dir), 2u);
	EXPECT_EQ(d_count(f), 1u);
	EXPECT_TRUE(f->d_flags & DENTRY_GENOCIDE);
	// ramfs names are not cached once unpinned: the last put frees them.
	long before = nr_dentry;
	dput(f);
	dput(dir);
	EXPECT_EQ(nr_dentry, before - 2);
}

// A cached dentry used again while unused gets a second pass of the LRU.
OVTEST(libfs, lru_second_chance)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	ASSERT_TRUE(!(IS_ERR(mnt)));
	struct dentry *dir = tfs::walk(mnt->mnt_root, "dir");
	struct dentry *f = tfs::walk(dir, "file");
	ASSERT_TRUE(!(IS_ERR(dir) || IS_ERR(f)));
	dput(f);
	EXPECT_EQ(d_count(f), 0u);
	EXPECT_TRUE(f->d_flags & DENTRY_LRU_LIST);
	dget(f);
	dput(f);
	EXPECT_TRUE(f->d_flags & DENTRY_REFERENCED);
	EXPECT_EQ(prune_dcache_sb(mnt->mnt_sb, 1), 0);
	EXPECT_FALSE(f->d_flags & DENTRY_REFERENCED);
	EXPECT_TRUE(f->d_flags & DENTRY_LRU_LIST);
	long before = nr_dentry;
	EXPECT_EQ(prune_dcache_sb(mnt->mnt_sb, 1), 1);
	EXPECT_EQ(nr_dentry, before - 1);
	dput(dir);
	kern_unmount(mnt);
}

// Unmounting while a name below the root is held reports that name once,
// and only it; the teardown goes on.
OVTEST(libfs, unmount_reports_a_dentry_still_in_use_once)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	ASSERT_TRUE(!IS_ERR(mnt));
	struct super_block *sb = mnt->mnt_sb;
	struct dentry *dir = tfs::walk(mnt->mnt_root, "dir");
	struct dentry *f = tfs::walk(dir, "file");
	ASSERT_TRUE(!IS_ERR(dir) && !IS_ERR(f));
	dput(dir);
	sb->s_count++; // keep the memory to clean up after
	ovtest_capture_start();
	mntput(mnt);
	flush_work(&delayed_mntput_work);
	ovtest_capture_stop();
	EXPECT_LOGGED(",n=file}  still in use (1) [unmount of tfs ");
	const char *first = strstr(ovtest_captured(), "still in use");
	EXPECT_TRUE(first && !strstr(first + 1, "still in use"));
	// What was held goes when it is put.
	d_drop(f);
	d_drop(dir);
	dput(f);
	down_read(&sb->s_umount);
	drop_super(sb);
}

// ramfs's one option: the root's permission bits; any other is ignored.
OVTEST(ramfs, mount_options)
{
	static const struct {
		const char *options;
		int error;
		umode_t root_mode;
		const char *shown;
	} cases[] = {
		{nullptr, 0, S_IFDIR | 0755, ""},
		{"size=10m,nr_inodes=5", 0, S_IFDIR | 0755, ""},
		{"mode=1777", 0, S_IFDIR | 01777, ",mode=1777"},
		{"mode=040755", 0, S_IFDIR | 0755, ""},
		{"mode=0700,huge=always", 0, S_IFDIR | 0700, ",mode=700"},
		{"mode=9z", -EINVAL, 0, nullptr},
	};
	for (const auto &c : cases) {
		mounted m(c.options);
		EXPECT_EQ(m.error, c.error);
		if (!m.mnt)
			continue;
		EXPECT_EQ(d_inode(m.root())->i_mode, c.root_mode);
		EXPECT_EQ(m.sb()->s_magic, static_cast<unsigned long>(RAMFS_MAGIC));
		char text[32] = {};
		struct seq_file seq = {};
		seq.buf = text;
		seq.size = sizeof(text);
		m.sb()->s_op->show_options(&seq, m.root());
		EXPECT_STREQ(text, c.shown);
	}
}

// File bodies: written data reads back, a short write into a new page
// leaves the rest of the page zero, truncation drops what is past the end.
OVTEST(ramfs, file_bodies_and_truncation)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *d = make(m.root(), "data", S_IFREG | 0644);
	ASSERT_TRUE(!(IS_ERR(d)));
	struct inode *inode = d_inode(d);
	open_file of(m, d);
	char abc[] = "abc";
	EXPECT_EQ(file_io(&of.f, WRITE, abc, 3, 10), 3);
	EXPECT_EQ(inode->i_size, 13);
	char page[64];
	memset(page, 0x55, sizeof(page));
	EXPECT_EQ(file_io(&of.f, READ, page, sizeof(page), 0), 13);
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(page[i], 0);
	EXPECT_EQ(memcmp(page + 10, "abc", 3), 0);
	struct page *p = find_get_page(inode->i_mapping, 0);
	ASSERT_TRUE(p);
	auto *bytes = static_cast<const unsigned char *>(kmap(p));
	unsigned int nonzero = 0;
	for (unsigned int i = 13; i < PAGE_SIZE; i++)
		nonzero += bytes[i] != 0;
	kunmap(p);
	put_page(p);
	EXPECT_EQ(nonzero, 0u);

	// A write past a page boundary, then a truncate to the middle.  The
	// buffer is not the runner's stack's: the file system's calls under
	// the case need that room.
	static char big[5000];
	for (unsigned int i = 0; i < sizeof(big); i++)
		big[i] = char('A' + i % 26);
	EXPECT_EQ(file_io(&of.f, WRITE, big, sizeof(big), 0), ssize_t(sizeof(big)));
	struct iattr attr = {};
	attr.ia_valid = IA_SIZE;
	attr.ia_size = 100;
	EXPECT_EQ(notify_change(nullptr, d, &attr, nullptr), 0);
	EXPECT_EQ(inode->i_size, 100);
	EXPECT_EQ(inode->i_mapping->nrpages, 1ul);
	attr.ia_size = 200;
	EXPECT_EQ(notify_change(nullptr, d, &attr, nullptr), 0);
	char back[200];
	EXPECT_EQ(file_io(&of.f, READ, back, sizeof(back), 0), 200);
	EXPECT_EQ(memcmp(back, big, 100), 0);
	EXPECT_EQ(back[150], 0);

	// stat sees the pages as 512-byte blocks.
	struct kstat st;
	struct path path = m.path(d);
	EXPECT_EQ(vfs_getattr(&path, &st, SXM_BASIC_STATS, 0), 0);
	EXPECT_EQ(st.size, 200);
	EXPECT_EQ(st.blocks, 8ull);
	EXPECT_EQ(st.result_mask & SXM_BASIC_STATS, unsigned(SXM_BASIC_STATS));
	EXPECT_EQ(remove(m.root(), d), 0);
}

// Links and special nodes on ramfs; a bad inode fails everything with -EIO.
OVTEST(ramfs, links_nodes_and_bad_inodes)
{
	mounted m;
	ASSERT_TRUE(m.mnt);
	struct dentry *l = make(m.root(), "l", S_IFLNK, "some/where");
	struct dentry *fifo = make(m.root(), "p", S_IFIFO | 0600);
	struct dentry *sock = make(m.root(), "s", S_IFSOCK | 0600);
	ASSERT_TRUE(!(IS_ERR(l) || IS_ERR(fifo) || IS_ERR(sock)));
	struct inode *li = d_inode(l);
	EXPECT_EQ(li->i_size, 10);
	struct delayed_call done = {};
	const char *target = li->i_op->get_link(l, li, &done);
	ASSERT_TRUE(!(IS_ERR(target)));
	EXPECT_STREQ(target, "some/where");
	do_delayed_call(&done);
	EXPECT_EQ(d_inode(fifo)->i_fop, &pipefifo_fops);
	EXPECT_TRUE(d_inode(sock)->i_fop != &pipefifo_fops && d_inode(sock)->i_rdev == 0);
	EXPECT_EQ(d_inode(sock)->i_mode, umode_t(S_IFSOCK | 0600));

	struct inode *bad = d_inode(sock);
	EXPECT_FALSE(is_bad_inode(bad));
	make_bad_inode(bad);
	EXPECT_TRUE(is_bad_inode(bad));
	EXPECT_EQ(bad->i_mode, umode_t(S_IFREG));
	struct kstat st;
	struct path path = m.path(sock);
	EXPECT_EQ(vfs_getattr(&path, &st, SXM_BASIC_STATS, 0), -EIO);
	EXPECT_EQ(bad->i_fop->open(bad, nullptr), -EIO);
	EXPECT_EQ(PTR_ERR(bad->i_op->lookup(bad, sock, 0)), -EIO);
	EXPECT_EQ(PTR_ERR(bad->i_op->get_link(sock, bad, &done)), -EIO);
	EXPECT_EQ(bad->i_op->mkdir(nullptr, bad, sock, 0), -EIO);
	EXPECT_EQ(bad->i_op->rename(nullptr, bad, sock, bad, sock, 0), -EIO);
	struct iattr attr = {};
	attr.ia_valid = IA_MODE;
	attr.ia_mode = S_IFREG;
	EXPECT_EQ(notify_change(nullptr, sock, &attr, nullptr), -EIO);
	// A file system's own operations are never "bad", whatever the mode.
	d_inode(fifo)->i_mode = S_IFREG;
	EXPECT_FALSE(is_bad_inode(d_inode(fifo)));
	d_inode(fifo)->i_mode = S_IFIFO | 0600;
	EXPECT_EQ(remove(m.root(), l), 0);
	EXPECT_EQ(remove(m.root(), fifo), 0);
	EXPECT_EQ(simple_unlink(d_inode(m.root()), sock), 0);
	dput(sock);
}

// Kernel buffers as file bodies, and transaction files.
OVTEST(libfs, buffers_and_transactions)
{
	static const char src[12] = "0123456789a";
	static const struct {
		loff_t pos;
		size_t count;
		ssize_t result;
		loff_t after;
	} cases[] = {
		{5, 10, 7, 12}, {12, 5, 0, 12}, {0, 0, 0, 0}, {-1, 4, -EINVAL, -1}, {0, 12, 12, 12},
	};
	for (const auto &c : cases) {
		char out[16] = {};
		loff_t pos = c.pos;
		EXPECT_EQ(simple_read_from_buffer(ovtest_user(out).cast<void>(), c.count, &pos, src, sizeof(src)),
			  c.result);
		EXPECT_EQ(pos, c.after);
		char kout[16];
		pos = c.pos;
		EXPECT_EQ(memory_read_from_buffer(kout, c.count, &pos, src, sizeof(src)), c.result);
		if (c.result > 0)
			EXPECT_EQ(memcmp(kout, src + c.pos, size_t(c.result)), 0);
	}
	// A faulting destination copies nothing.
	loff_t pos = 0;
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	EXPECT_EQ(simple_read_from_buffer(user_ptr<void>(USER_DS), 4, &pos, src, sizeof(src)), -EFAULT);
	set_fs(fs);
	EXPECT_EQ(pos, 0);

	static char request[4100];
	memset(request, 'r', sizeof(request));
	struct file f = {};
	EXPECT_EQ(PTR_ERR(simple_transaction_get(&f, ovtest_user(static_cast<const char *>(request)), 4092)), -EFBIG);
	EXPECT_EQ(f.private_data, nullptr);
	char *req = simple_transaction_get(&f, ovtest_user(static_cast<const char *>(request)), 4091);
	ASSERT_TRUE(!(IS_ERR(req)));
	EXPECT_EQ(req[4090], 'r');
	EXPECT_EQ(req[4091], '\0');
	EXPECT_EQ(PTR_ERR(simple_transaction_get(&f, ovtest_user(static_cast<const char *>(request)), 1)), -EBUSY);
	memcpy(req, "answer", 6);
	simple_transaction_set(&f, 6);
	char reply[16] = {};
	pos = 0;
	EXPECT_EQ(simple_transaction_read(&f, ovtest_user(static_cast<char *>(reply)), sizeof(reply), &pos), 6);
	EXPECT_STREQ(reply, "answer");
	EXPECT_EQ(simple_transaction_release(nullptr, &f), 0);
}

// A static table of files becomes a superblock; row 1 warns and shares
// the root's number.
OVTEST(libfs, fill_super_from_a_table)
{
	static const struct tree_descr files[] = {
		{nullptr, nullptr, 0},
		{"one", &simple_dir_operations, 0444},
		{"two", &simple_dir_operations, 0600},
		{""},
	};
	struct super_block *sb = static_cast<struct super_block *>(kzalloc(sizeof(*sb), GFP_KERNEL));
	ASSERT_TRUE(sb);
	INIT_LIST_HEAD(&sb->s_inodes);
	INIT_LIST_HEAD(&sb->s_dentry_lru);
	static struct file_system_type type = {.name = "tabled"};
	sb->s_type = &type;
	sb->s_time_max = TIME64_MAX;
	sb->s_time_min = TIME64_MIN;
	ASSERT_EQ(simple_fill_super(sb, 0x1234, files), 0);
	struct dentry *root = sb->s_root;
	EXPECT_EQ(d_inode(root)->i_ino, 1ul);
	struct dentry *two = lookup_one_len("two", root, 3);
	ASSERT_TRUE(!(IS_ERR(two)));
	EXPECT_EQ(d_inode(two)->i_ino, 2ul);
	EXPECT_EQ(d_inode(two)->i_mode, umode_t(S_IFREG | 0600));
	struct dentry *one = lookup_one_len("one", root, 3);
	EXPECT_EQ(d_inode(one)->i_ino, 1ul);
	dput(one);
	dput(two);
	struct kstatfs st = {};
	EXPECT_EQ(simple_statfs(root, &st), 0);
	EXPECT_EQ(st.f_type, 0x1234);
	EXPECT_EQ(st.f_namelen, 255);
	EXPECT_EQ(generic_check_addressable(13, 5), -EINVAL);
	EXPECT_EQ(generic_check_addressable(12, 0), 0);
	EXPECT_EQ(generic_check_addressable(12, 1ULL << 32), 0);
	EXPECT_EQ(generic_check_addressable(12, (1ULL << 32) + 1), -EFBIG);
	sb->s_root = nullptr;
	d_genocide(root);
	shrink_dcache_parent(root);
	dput(root);
	evict_inodes(sb);
	kfree(sb);
}
