// fs-verity: checking one data page whose tree pages were checked before
// (the common read), beside hashing the same 4 KiB alone.
#include "bench.h"
#include "crypto_setup.h"
#include "../fixtures/fs/verfs.h"

#include <ovrin/crypto/hash.h>
#include <ovrin/err.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/mount.h>
#include <ovrin/pagemap.h>
#include <ovrin/ramfs.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

OVTEST(bench, verity_verify_checked_page)
{
	bench_crypto_setup();
	ASSERT_EQ(fsverity_init(), 0);
	struct vfsmount *mnt = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
	ASSERT_TRUE(!IS_ERR(mnt));
	auto *f = static_cast<struct verfs_file *>(kzalloc(sizeof(struct verfs_file), GFP_KERNEL));
	ASSERT_TRUE(f != nullptr);
	verfs_file_init(f, 129 * 4096, 3, mnt);
	struct fsverity_enable_arg arg = {};
	arg.version = 1;
	arg.hash_algorithm = FS_VERITY_HASH_ALG_SHA256;
	arg.block_size = 4096;
	ASSERT_EQ(fsverity_ioctl_enable(&f->file, ovtest_user(&arg)), 0);
	verfs_drop_cache(f);
	// The first read checks the tree pages above page 0.
	struct page *first = read_mapping_page(f->inode.i_mapping, 0, &f->file);
	ASSERT_TRUE(!IS_ERR(first));
	put_page(first);

	// Page 1 as a read would hand it over: locked, not yet up to date.
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	void *dst = kmap_atomic(page);
	const void *src = kmap_atomic(f->store[1]);
	memcpy(dst, src, PAGE_SIZE);
	kunmap_atomic(const_cast<void *>(src));
	kunmap_atomic(dst);
	page->mapping = f->inode.i_mapping;
	page->index = 1;
	__SetPageLocked(page);

	constexpr unsigned rounds = 4;
	bool ok = true;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		ok &= fsverity_verify_page(page);
	ovbench_stop("verity.verify_page.checked", rounds, "page");
	EXPECT_TRUE(ok);

	struct crypto_shash *tfm = crypto_alloc_shash("sha256", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	u8 out[32];
	const u8 *data = static_cast<const u8 *>(kmap_atomic(page));
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		crypto_shash_tfm_digest(tfm, data, PAGE_SIZE, out);
	ovbench_stop("verity.hash_only", rounds, "page");
	kunmap_atomic(const_cast<u8 *>(data));
	ovbench_keep(out[0]);
	crypto_free_shash(tfm);

	__ClearPageLocked(page);
	page->mapping = nullptr;
	__free_page(page);
	verfs_file_release(f);
	kfree(f);
	kern_unmount(mnt);
}
