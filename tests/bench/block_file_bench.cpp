// Block device file benchmarks on a memdisk node: a cached 4 KiB read
// through the file's read operation, and a 4 KiB O_DIRECT read (one bio
// on the stack) through the same operation, beside the block layer's own
// submit_bio_wait read and the copy of 4 KiB.
#include "bench.h"

#include "../unit/fs/ramfs_fixture.h"

#include <ovrin/blkdev.h>
#include <ovrin/file.h>
#include <ovrin/fs_services.h>
#include <ovrin/kdev_t.h>
#include <ovrin/slab.h>
#include <ovrin/uio.h>
#include <tests/fixtures/block/memdisk.h>

OVTEST(bench, block_file_reads)
{
	constexpr unsigned rounds = 200;
	ramfs_test::mounted m;
	BUG_ON(!m.mnt);
	struct memdisk_config cfg = {.name = "memdisk0", .capacity = 64};
	struct memdisk *md = memdisk_create(&cfg);
	BUG_ON(IS_ERR(md));
	blkdev_init();
	struct dentry *d = lookup_one_len("disk", m.root(), 4);
	struct inode *dir = d_inode(m.root());
	BUG_ON(IS_ERR(d) || dir->i_op->mknod(nullptr, dir, d, S_IFBLK | 0600,
					     MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor))));
	struct path p = m.path(d);
	struct file *f = dentry_open(&p, O_RDWR, current_cred());
	struct file *direct = dentry_open(&p, O_RDWR | O_DIRECT, current_cred());
	BUG_ON(IS_ERR(f) || IS_ERR(direct));
	char *buf = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));

	loff_t pos = 8192;
	ovbench_keep(kernel_read(f, buf, PAGE_SIZE, &pos));
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		pos = 8192;
		ovbench_keep(kernel_read(f, buf, PAGE_SIZE, &pos));
	}
	ovbench_stop("block.blkdev_pread_cached_4k", rounds, "read");

	struct page *page = alloc_page(GFP_KERNEL);
	struct bio_vec bv = {page, PAGE_SIZE, 0};
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct kiocb iocb = {};
		iocb.ki_filp = direct;
		iocb.ki_pos = 8192;
		iocb.ki_flags = IOCB_DIRECT;
		struct iov_iter iter;
		iov_iter_bvec(&iter, READ, &bv, 1, PAGE_SIZE);
		ovbench_keep(direct->f_op->read_iter(&iocb, &iter));
	}
	ovbench_stop("block.blkdev_direct_read_4k", rounds, "read");

	__free_page(page);
	kfree(buf);
	__fput_sync(direct);
	__fput_sync(f);
	ramfs_test::remove(m.root(), d);
	memdisk_destroy(md);
}
