// fs-verity over the verfs test file: the tree built when verity is
// turned on (checked against hashes computed here), the refusals of
// enabling, the measurement, descriptors found bad at open, signatures,
// and reads that meet a corrupted data or tree block.
#include "../crypto/crypto_fixture.h"
#include "../../../fs/verity/fsverity_private.h"
#include "../../fixtures/fs/verfs.h"
#include "ramfs_fixture.h"

#include <ovrin/bio.h>
#include <ovrin/crypto/sha2.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/pagemap.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

void setup()
{
	cryptotest::setup();
	BUG_ON(fsverity_init());
	// The cases read the messages they cause: start each with a full
	// allowance (jiffies stand still here).
	fsverity_msg_rs.begin = 0;
	fsverity_msg_rs.printed = 0;
	fsverity_msg_rs.missed = 0;
	fsverity_require_signatures = 0;
}

// A verfs file of size bytes on a ramfs mount, released at the end.
struct vfile {
	ramfs_test::mounted m;
	struct verfs_file *f;
	explicit vfile(loff_t size, unsigned seed = 1)
	{
		setup();
		f = static_cast<struct verfs_file *>(kzalloc(sizeof(*f), GFP_KERNEL));
		BUG_ON(!f);
		verfs_file_init(f, size, seed, m.mnt);
	}
	~vfile()
	{
		verfs_file_release(f);
		kfree(f);
	}
	vfile(const vfile &) = delete;
	struct inode *inode() { return &f->inode; }
	struct file *file() { return &f->file; }

	int enable(const struct fsverity_enable_arg &arg) { return fsverity_ioctl_enable(file(), ovtest_user(&arg)); }
	int enable() { return enable(sha256_arg()); }

	static struct fsverity_enable_arg sha256_arg()
	{
		struct fsverity_enable_arg arg = {};
		arg.version = 1;
		arg.hash_algorithm = FS_VERITY_HASH_ALG_SHA256;
		arg.block_size = 4096;
		return arg;
	}

	// Reads data page index through the page cache: 0, or the error.
	int read(unsigned long index)
	{
		struct page *page = read_mapping_page(inode()->i_mapping, index, file());
		if (IS_ERR(page))
			return int(PTR_ERR(page));
		put_page(page);
		return 0;
	}
};

// SHA-256 of a stored page.
void page_hash(struct page *page, u8 *out)
{
	const u8 *p = static_cast<const u8 *>(kmap_atomic(page));
	sha256(p, PAGE_SIZE, out);
	kunmap_atomic(const_cast<u8 *>(p));
}

bool page_holds(struct page *page, unsigned offset, const u8 *hash)
{
	const u8 *p = static_cast<const u8 *>(kmap_atomic(page));
	bool same = !memcmp(p + offset, hash, 32);
	kunmap_atomic(const_cast<u8 *>(p));
	return same;
}

// User addresses past the limit fault.
constexpr unsigned long bad_user = 0xfffff000UL;
struct user_limit {
	mm_segment_t old = get_fs();
	user_limit() { set_fs(USER_DS); }
	~user_limit() { set_fs(old); }
	user_limit(const user_limit &) = delete;
};

const struct fsverity_descriptor *desc_of(struct verfs_file *f)
{
	return static_cast<const struct fsverity_descriptor *>(f->desc);
}

} // namespace

// The tree's shape and contents: no tree for an empty file (all-zero
// root), a lone block is its own root, 128 blocks fill one tree block,
// 129 need a root over two blocks; every stored hash is the hash of the
// block it covers, root first.
OVTEST(verity, tree_built_on_enable)
{
	static const struct {
		loff_t size;
		u64 tree_blocks;
	} rows[] = {
		{0, 0},
		{4096, 0},
		{100, 0},
		{128 * 4096, 1},
		{128 * 4096 - 1, 1},
		{129 * 4096, 3},
		{129 * 4096 - 4000, 3},
	};
	for (const auto &row : rows) {
		vfile v(row.size);
		ASSERT_EQ(v.enable(), 0);
		struct verfs_file *f = v.f;
		EXPECT_TRUE(IS_VERITY(v.inode()));
		EXPECT_TRUE(fsverity_get_info(v.inode()) != nullptr);
		EXPECT_EQ(f->tree_size, row.tree_blocks * 4096);
		EXPECT_EQ(u64(f->tree_writes), row.tree_blocks);
		ASSERT_EQ(f->desc_size, sizeof(struct fsverity_descriptor));
		const struct fsverity_descriptor *d = desc_of(f);
		EXPECT_EQ(d->version, 1);
		EXPECT_EQ(d->hash_algorithm, 1);
		EXPECT_EQ(d->log_blocksize, 12);
		EXPECT_EQ(d->data_size, u64(row.size));
		EXPECT_FALSE(memchr_inv(d->root_hash + 32, 0, 32));
		u8 want[32];
		if (row.size == 0) {
			EXPECT_FALSE(memchr_inv(d->root_hash, 0, 32));
		} else if (row.tree_blocks == 0) {
			page_hash(f->store[0], want); // padded with zeroes past the end
			EXPECT_FALSE(memcmp(d->root_hash, want, 32));
		} else {
			page_hash(f->tree[0], want);
			EXPECT_FALSE(memcmp(d->root_hash, want, 32));
			if (row.tree_blocks == 1) {
				page_hash(f->store[127], want);
				EXPECT_TRUE(page_holds(f->tree[0], 127 * 32, want));
			} else {
				// Root over level 0's two blocks; data 128 opens block 2.
				page_hash(f->tree[1], want);
				EXPECT_TRUE(page_holds(f->tree[0], 0, want));
				page_hash(f->tree[2], want);
				EXPECT_TRUE(page_holds(f->tree[0], 32, want));
				page_hash(f->store[0], want);
				EXPECT_TRUE(page_holds(f->tree[1], 0, want));
				page_hash(f->store[128], want);
				EXPECT_TRUE(page_holds(f->tree[2], 0, want));
				u8 zero[32] = {};
				EXPECT_TRUE(page_holds(f->tree[2], 32, zero)); // the rest of the block
			}
		}
		// Every page reads back as verified.
		verfs_drop_cache(f);
		unsigned long pages = (unsigned long)((row.size + 4095) / 4096);
		for (unsigned long i = 0; i < pages; i++)
			EXPECT_EQ(v.read(i), 0);
		EXPECT_EQ(f->verify_failures, 0u);
	}
}

// A salt changes every hash: the root differs from the unsalted one, and
// reads still verify against it.
OVTEST(verity, salted_tree)
{
	u8 plain_root[32];
	{
		vfile v(3 * 4096);
		ASSERT_EQ(v.enable(), 0);
		memcpy(plain_root, desc_of(v.f)->root_hash, 32);
	}
	vfile v(3 * 4096);
	u8 salt[5] = {1, 2, 3, 4, 5};
	struct fsverity_enable_arg arg = vfile::sha256_arg();
	arg.salt_size = sizeof(salt);
	arg.salt_ptr = (unsigned long)salt;
	ASSERT_EQ(v.enable(arg), 0);
	EXPECT_EQ(desc_of(v.f)->salt_size, 5);
	EXPECT_TRUE(memcmp(desc_of(v.f)->root_hash, plain_root, 32) != 0);
	verfs_drop_cache(v.f);
	EXPECT_EQ(v.read(2), 0);
	EXPECT_EQ(v.f->verify_failures, 0u);
}

// Arguments refused before anything is touched, and the refusals of the
// file's state; none leaves the file verity or the callbacks half-run.
OVTEST(verity, enable_refusals)
{
	struct row {
		const char *what;
		void (*change)(struct fsverity_enable_arg *a);
		int error;
	};
	static const row rows[] = {
		{"version 2", [](struct fsverity_enable_arg *a) { a->version = 2; }, -EINVAL},
		{"block 1024", [](struct fsverity_enable_arg *a) { a->block_size = 1024; }, -EINVAL},
		{"block 8192", [](struct fsverity_enable_arg *a) { a->block_size = 8192; }, -EINVAL},
		{"reserved1", [](struct fsverity_enable_arg *a) { a->__reserved1 = 1; }, -EINVAL},
		{"reserved2", [](struct fsverity_enable_arg *a) { a->__reserved2[10] = 1; }, -EINVAL},
		{"salt 33", [](struct fsverity_enable_arg *a) { a->salt_size = 33; }, -EMSGSIZE},
		{"sig 16129", [](struct fsverity_enable_arg *a) { a->sig_size = 16129; }, -EMSGSIZE},
		{"algorithm 0", [](struct fsverity_enable_arg *a) { a->hash_algorithm = 0; }, -EINVAL},
		{"algorithm 3", [](struct fsverity_enable_arg *a) { a->hash_algorithm = 3; }, -EINVAL},
		{"sha512 missing", [](struct fsverity_enable_arg *a) { a->hash_algorithm = 2; }, -ENOPKG},
		{"salt faults", [](struct fsverity_enable_arg *a) { a->salt_size = 4, a->salt_ptr = bad_user; },
		 -EFAULT},
	};
	user_limit limit;
	for (const row &r : rows) {
		vfile v(8192);
		struct fsverity_enable_arg arg = vfile::sha256_arg();
		r.change(&arg);
		ovtest_capture_start();
		int err = v.enable(arg);
		ovtest_capture_stop();
		if (err != r.error)
			ovtest_printf("case %s\n", r.what);
		EXPECT_EQ(err, r.error);
		EXPECT_FALSE(IS_VERITY(v.inode()));
		EXPECT_EQ(v.f->begins, 0u);
		EXPECT_EQ(v.f->tree_writes, 0u);
		if (r.error == -ENOPKG)
			EXPECT_LOGGED("Missing crypto API support for hash algorithm \"sha512\"");
	}
	// The argument itself out of reach.
	vfile v(8192);
	EXPECT_EQ(fsverity_ioctl_enable(v.file(), user_ptr<const void>(bad_user)), -EFAULT);
	EXPECT_EQ(v.f->begins, 0u);
}

// The refusals that depend on the file: write permission on the inode
// (an unprivileged user who does not own the file has none; its owner
// does, though the file is open read-only), append-only, directories,
// other types, a writer elsewhere, and verity already on.
OVTEST(verity, enable_state_refusals)
{
	{
		vfile v(4096);
		ramfs_test::as_user(65534, 65534, 0, [&] { EXPECT_EQ(v.enable(), -EACCES); });
		EXPECT_EQ(v.f->begins, 0u);
		v.inode()->i_uid = {1000};
		ramfs_test::as_user(1000, 1000, 0, [&] { EXPECT_EQ(v.enable(), 0); });
		EXPECT_TRUE(IS_VERITY(v.inode()));
	}
	static const struct {
		unsigned flags;
		umode_t mode;
		int error;
	} rows[] = {
		{IFLAG_APPEND, S_IFREG | 0644, -EPERM},
		{0, S_IFDIR | 0755, -EISDIR},
		{0, S_IFIFO | 0644, -EINVAL},
	};
	for (const auto &row : rows) {
		vfile v(4096);
		v.inode()->i_flags |= row.flags;
		v.inode()->i_mode = row.mode;
		EXPECT_EQ(v.enable(), row.error);
		EXPECT_EQ(v.f->begins, 0u);
	}
	{
		// Open for writing elsewhere; once that writer is gone, enabling
		// works, and a second time finds verity on.
		vfile v(4096);
		atomic_set(&v.inode()->i_writecount, 1);
		EXPECT_EQ(v.enable(), -ETXTBSY);
		EXPECT_EQ(v.f->begins, 0u);
		atomic_set(&v.inode()->i_writecount, 0);
		EXPECT_EQ(v.enable(), 0);
		EXPECT_EQ(atomic_read(&v.inode()->i_writecount), 0); // write access given back
		EXPECT_EQ(v.enable(), -EEXIST);
		EXPECT_EQ(v.f->begins, 1u);
		EXPECT_EQ(v.f->ends, 1u);
	}
	{
		// The mount is read-only.
		vfile v(4096);
		ASSERT_EQ(mnt_make_readonly(v.m.mnt), 0);
		EXPECT_EQ(v.enable(), -EROFS);
		mnt_make_writable(v.m.mnt);
	}
}

// A failure after begin_enable_verity rolls back through end_enable_verity
// with no descriptor; a failing end leaves no state behind.
OVTEST(verity, enable_failures_roll_back)
{
	{
		vfile v(4096);
		v.f->begin_error = -ENOSPC;
		EXPECT_EQ(v.enable(), -ENOSPC);
		EXPECT_EQ(v.f->ends, 0u);
	}
	{
		// The state made after the tree refuses the file: the tree is
		// built, then rolled back.
		vfile v(3 * 4096);
		ovtest_capture_start();
		fsverity_require_signatures = 1;
		int err = v.enable();
		fsverity_require_signatures = 0;
		ovtest_capture_stop();
		EXPECT_EQ(err, -EPERM);
		EXPECT_EQ(v.f->tree_writes, 1u);
		EXPECT_EQ(v.f->rollbacks, 1u);
		EXPECT_FALSE(IS_VERITY(v.inode()));
		EXPECT_TRUE(fsverity_get_info(v.inode()) == nullptr);
		EXPECT_LOGGED("require_signatures=1, rejecting unsigned file!");
		// The refusal gone, the same file enables.
		EXPECT_EQ(v.enable(), 0);
	}
	{
		vfile v(4096);
		v.f->end_error = -EIO;
		ovtest_capture_start();
		EXPECT_EQ(v.enable(), -EIO);
		ovtest_capture_stop();
		EXPECT_LOGGED("() failed with err -5");
		EXPECT_TRUE(fsverity_get_info(v.inode()) == nullptr);
		EXPECT_EQ(v.f->rollbacks, 0u);
	}
	{
		vfile v(4096);
		v.f->end_sets_no_flag = true;
		EXPECT_EQ(v.enable(), -EINVAL);
		EXPECT_TRUE(fsverity_get_info(v.inode()) == nullptr);
	}
}

// The measurement: the hash of the descriptor with no signature size, in
// a buffer big enough for the digest; a short one is refused, a file
// without verity has none.
OVTEST(verity, measure)
{
	vfile v(3 * 4096);
	// struct fsverity_digest with room for 64 bytes.
	struct {
		struct {
			u16 digest_algorithm;
			u16 digest_size;
		} d;
		u8 digest[64];
	} buf = {};
	static_assert(sizeof(buf.d) == sizeof(struct fsverity_digest));
	buf.d.digest_size = 64;
	EXPECT_EQ(fsverity_ioctl_measure(v.file(), ovtest_user(&buf).cast<void>()), -ENODATA);
	ASSERT_EQ(v.enable(), 0);
	buf.d.digest_size = 16;
	EXPECT_EQ(fsverity_ioctl_measure(v.file(), ovtest_user(&buf).cast<void>()), -EOVERFLOW);
	EXPECT_EQ(buf.d.digest_size, 16); // nothing written
	buf.d.digest_size = 64;
	ASSERT_EQ(fsverity_ioctl_measure(v.file(), ovtest_user(&buf).cast<void>()), 0);
	EXPECT_EQ(buf.d.digest_algorithm, 1);
	EXPECT_EQ(buf.d.digest_size, 32);
	u8 want[32];
	sha256(static_cast<const u8 *>(v.f->desc), 256, want);
	EXPECT_FALSE(memcmp(buf.digest, want, 32));
	buf.d.digest_size = 32; // exactly enough
	EXPECT_EQ(fsverity_ioctl_measure(v.file(), ovtest_user(&buf).cast<void>()), 0);
	user_limit limit;
	EXPECT_EQ(fsverity_ioctl_measure(v.file(), user_ptr<void>(bad_user)), -EFAULT);
}

// A corrupted data block fails its read (the page never becomes up to
// date) with the corruption reported at level -1; its neighbours still
// read.  A corrupted tree block fails the reads it covers, at its level,
// the first time it is used.
OVTEST(verity, corrupted_blocks_fail_reads)
{
	{
		vfile v(129 * 4096);
		ASSERT_EQ(v.enable(), 0);
		verfs_drop_cache(v.f);
		verfs_corrupt_data(v.f, 5, 100);
		ovtest_capture_start();
		EXPECT_EQ(v.read(5), -EIO);
		ovtest_capture_stop();
		EXPECT_LOGGED("fs-verity (verfs, inode 77): FILE CORRUPTED! index=5, level=-1, want_hash=sha256:");
		struct page *page = find_get_page(v.inode()->i_mapping, 5);
		if (page) {
			EXPECT_FALSE(PageUptodate(page));
			put_page(page);
		}
		EXPECT_EQ(v.read(4), 0);
		EXPECT_EQ(v.read(6), 0);
		EXPECT_EQ(v.read(128), 0);
	}
	{
		vfile v(129 * 4096);
		ASSERT_EQ(v.enable(), 0);
		verfs_drop_cache(v.f);
		verfs_corrupt_tree(v.f, 2, 4000); // level 0's second block: data 128
		ovtest_capture_start();
		EXPECT_EQ(v.read(128), -EIO);
		ovtest_capture_stop();
		EXPECT_LOGGED("FILE CORRUPTED! index=128, level=0,");
		EXPECT_EQ(v.read(0), 0);
		EXPECT_EQ(v.read(127), 0);
	}
	{
		// The root block: caught at the top level whatever page is read.
		vfile v(129 * 4096);
		ASSERT_EQ(v.enable(), 0);
		verfs_drop_cache(v.f);
		verfs_corrupt_tree(v.f, 0, 31);
		ovtest_capture_start();
		EXPECT_EQ(v.read(7), -EIO);
		ovtest_capture_stop();
		EXPECT_LOGGED("FILE CORRUPTED! index=7, level=1,");
		EXPECT_EQ(v.read(128), -EIO);
		// Failed climbs hand every tree page back.
		for (struct page *p : v.f->tree)
			if (p)
				EXPECT_EQ(page_count(p), 1);
	}
}

// Checked tree pages end the climb: the first read checks level 0's
// block and the root; a neighbour covered by the same block reads only
// that block; one covered by the other block reads it and stops below
// the already checked root.
OVTEST(verity, checked_pages_end_the_climb)
{
	vfile v(129 * 4096);
	ASSERT_EQ(v.enable(), 0);
	verfs_drop_cache(v.f);
	v.f->tree_reads = 0;
	ASSERT_EQ(v.read(0), 0);
	ASSERT_EQ(v.f->tree_reads, 2u);
	EXPECT_EQ(v.f->tree_read_log[0], 1ul);
	EXPECT_EQ(v.f->tree_read_log[1], 0ul);
	EXPECT_TRUE(PageChecked(v.f->tree[0]));
	EXPECT_TRUE(PageChecked(v.f->tree[1]));
	ASSERT_EQ(v.read(1), 0);
	ASSERT_EQ(v.f->tree_reads, 3u);
	EXPECT_EQ(v.f->tree_read_log[2], 1ul);
	ASSERT_EQ(v.read(128), 0);
	ASSERT_EQ(v.f->tree_reads, 5u);
	EXPECT_EQ(v.f->tree_read_log[3], 2ul);
	EXPECT_EQ(v.f->tree_read_log[4], 0ul);
	// A block checked once is trusted until it leaves the cache: a
	// corruption after the check goes unseen by the level above, but
	// the data still has to match it.
	verfs_drop_cache(v.f);
	verfs_corrupt_tree(v.f, 1, 32); // the hash of data 1
	EXPECT_EQ(v.read(0), 0);
	EXPECT_EQ(v.read(1), -EIO);
}

// Descriptors found at open: the well-formed one makes the state; each
// malformed one is refused with -EINVAL and leaves none.  Opening a
// verity file for writing is refused; truncating it too.
OVTEST(verity, descriptors_checked_at_open)
{
	u8 good[256];
	{
		vfile v(2 * 4096);
		ASSERT_EQ(v.enable(), 0);
		memcpy(good, v.f->desc, 256);
	}
	struct row {
		const char *what;
		size_t size;
		void (*change)(struct fsverity_descriptor *d);
		int error;
	};
	static const row rows[] = {
		{"good", 256, [](struct fsverity_descriptor *) {}, 0},
		{"255 bytes", 255, [](struct fsverity_descriptor *) {}, -EINVAL},
		{"version 2", 256, [](struct fsverity_descriptor *d) { d->version = 2; }, -EINVAL},
		{"reserved", 256, [](struct fsverity_descriptor *d) { d->__reserved[143] = 1; }, -EINVAL},
		{"salt 33", 256, [](struct fsverity_descriptor *d) { d->salt_size = 33; }, -EINVAL},
		{"data size", 256, [](struct fsverity_descriptor *d) { d->data_size = 4096; }, -EINVAL},
		{"algorithm 9", 256, [](struct fsverity_descriptor *d) { d->hash_algorithm = 9; }, -EINVAL},
		{"block 2048", 256, [](struct fsverity_descriptor *d) { d->log_blocksize = 11; }, -EINVAL},
		{"signature past the end", 256, [](struct fsverity_descriptor *d) { d->sig_size = 1; }, -EBADMSG},
	};
	for (const row &r : rows) {
		vfile v(2 * 4096);
		struct fsverity_descriptor d;
		memcpy(&d, good, 256);
		r.change(&d);
		verfs_set_descriptor(v.f, &d, r.size);
		int err = fsverity_file_open(v.inode(), v.file());
		if (err != r.error)
			ovtest_printf("case %s\n", r.what);
		EXPECT_EQ(err, r.error);
		EXPECT_EQ(fsverity_get_info(v.inode()) != nullptr, r.error == 0);
	}
	vfile v(2 * 4096);
	verfs_set_descriptor(v.f, good, 256);
	v.file()->f_mode |= FMODE_WRITE;
	EXPECT_EQ(fsverity_file_open(v.inode(), v.file()), -EPERM);
	v.file()->f_mode &= ~FMODE_WRITE;
	EXPECT_EQ(fsverity_file_open(v.inode(), v.file()), 0);
	struct dentry dentry = {};
	dentry.d_inode = v.inode();
	struct iattr attr = {};
	attr.ia_valid = IA_SIZE;
	EXPECT_EQ(fsverity_prepare_setattr(&dentry, &attr), -EPERM);
	attr.ia_valid = IA_MODE;
	EXPECT_EQ(fsverity_prepare_setattr(&dentry, &attr), 0);
	// Not a verity file: nothing to load, nothing refused.
	vfile plain(4096);
	plain.file()->f_mode |= FMODE_WRITE;
	EXPECT_EQ(fsverity_file_open(plain.inode(), plain.file()), 0);
	dentry.d_inode = plain.inode();
	attr.ia_valid = IA_SIZE;
	EXPECT_EQ(fsverity_prepare_setattr(&dentry, &attr), 0);
}

// Signatures: with "require_signatures" an unsigned file does not open;
// a signed one meets the empty ".fs-verity" keyring and is refused.
OVTEST(verity, signatures)
{
	u8 desc[256 + 16];
	{
		vfile v(4096);
		ASSERT_EQ(v.enable(), 0);
		memcpy(desc, v.f->desc, 256);
	}
	{
		vfile v(4096);
		verfs_set_descriptor(v.f, desc, 256);
		fsverity_require_signatures = 1;
		ovtest_capture_start();
		EXPECT_EQ(fsverity_file_open(v.inode(), v.file()), -EPERM);
		ovtest_capture_stop();
		fsverity_require_signatures = 0;
		EXPECT_LOGGED("require_signatures=1, rejecting unsigned file!");
		EXPECT_EQ(fsverity_file_open(v.inode(), v.file()), 0);
	}
	{
		vfile v(4096);
		auto *d = reinterpret_cast<struct fsverity_descriptor *>(desc);
		d->sig_size = 16;
		memset(desc + 256, 0x30, 16);
		verfs_set_descriptor(v.f, desc, sizeof(desc));
		ovtest_capture_start();
		EXPECT_EQ(fsverity_file_open(v.inode(), v.file()), -ENOKEY);
		ovtest_capture_stop();
		EXPECT_LOGGED("fs-verity keyring is empty, rejecting signed file!");
		EXPECT_TRUE(fsverity_get_info(v.inode()) == nullptr);
	}
	{
		// Enabling with a signature stores it behind the descriptor, and
		// the same refusal undoes the enabling.
		vfile v(4096);
		u8 sig[16] = {0x30};
		struct fsverity_enable_arg arg = vfile::sha256_arg();
		arg.sig_size = sizeof(sig);
		arg.sig_ptr = (unsigned long)sig;
		EXPECT_EQ(v.enable(arg), -ENOKEY);
		EXPECT_EQ(v.f->rollbacks, 1u);
		EXPECT_FALSE(IS_VERITY(v.inode()));
	}
}

// A completed read bio: every page is checked, a bad one gets its error
// bit and the others do not; a readahead bio of 8 pages lets the first
// tree read ask for 2 pages of readahead (a quarter), a plain one none.
OVTEST(verity, read_bios)
{
	static const bool modes[] = {true, false};
	for (bool readahead : modes) {
		vfile v(129 * 4096);
		ASSERT_EQ(v.enable(), 0);
		verfs_drop_cache(v.f);
		verfs_corrupt_data(v.f, 3, 9);
		struct bio bio_on_stack;
		struct bio_vec table[8];
		bio_init(&bio_on_stack, table, 8);
		struct bio *bio = &bio_on_stack;
		bio->bi_opf = REQ_OP_READ | (readahead ? REQ_RAHEAD : 0);
		struct page *pages[8];
		for (unsigned long i = 0; i < 8; i++) {
			pages[i] = find_or_create_page(v.inode()->i_mapping, i, GFP_KERNEL);
			ASSERT_TRUE(pages[i] != nullptr);
			void *dst = kmap_atomic(pages[i]);
			const void *src = kmap_atomic(v.f->store[i]);
			memcpy(dst, src, PAGE_SIZE);
			kunmap_atomic(const_cast<void *>(src));
			kunmap_atomic(dst);
			ASSERT_EQ(bio_add_page(bio, pages[i], PAGE_SIZE, 0), int(PAGE_SIZE));
		}
		v.f->tree_reads = 0;
		ovtest_capture_start();
		fsverity_verify_bio(bio);
		ovtest_capture_stop();
		EXPECT_LOGGED("FILE CORRUPTED! index=3, level=-1");
		for (unsigned long i = 0; i < 8; i++) {
			EXPECT_EQ(PageError(pages[i]), i == 3);
			unlock_page(pages[i]);
			put_page(pages[i]);
		}
		ASSERT_TRUE(v.f->tree_reads >= 1u);
		EXPECT_EQ(v.f->tree_read_log[0], 1ul);
		EXPECT_EQ(v.f->tree_read_ra[0], readahead ? 2ul : 0ul);
	}
}
