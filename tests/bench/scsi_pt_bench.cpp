// A SCSI command from the system call to its completion: SG_IO with an
// INQUIRY of 36 bytes on a memdisk in pass-through mode, through the file's
// ioctl, the block-device ioctls, the driver, the command filter, the copy
// of an unaligned buffer, the request's execution and the copy back.
#include "bench.h"

#include "../unit/fs/ramfs_fixture.h"
#include "../unit/mm/user_mm.h"

#include <ovrin/blkdev.h>
#include <ovrin/file.h>
#include <ovrin/fs_services.h>
#include <ovrin/kdev_t.h>
#include <ovrin/scsi_ioctl.h>
#include <ovrin/syscalls.h>
#include <ovrin/task_work.h>
#include <ovrin/uaccess.h>
#include <tests/fixtures/block/memdisk.h>

OVTEST(bench, scsi_sg_io_inquiry)
{
	constexpr unsigned rounds = 200;
	ramfs_test::mounted m;
	BUG_ON(!m.mnt);
	struct memdisk_config cfg = {.name = "memdisks", .capacity = 64, .scsi_passthrough = true};
	struct memdisk *md = memdisk_create(&cfg);
	BUG_ON(IS_ERR(md));
	blkdev_init();
	struct dentry *d = lookup_one_len("sdisk", m.root(), 5);
	struct inode *dir = d_inode(m.root());
	BUG_ON(IS_ERR(d) || dir->i_op->mknod(nullptr, dir, d, S_IFBLK | 0600,
					     MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor))));
	struct path p = m.path(d);
	struct file *f = dentry_open(&p, O_RDONLY, current_cred());
	BUG_ON(IS_ERR(f));
	int fd = get_unused_fd_flags(0);
	BUG_ON(fd < 0);
	fd_install(unsigned(fd), f);

	static unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0};
	static unsigned char data[36];
	static struct sg_io_hdr hdr;
	// A process's view: an address space (the read's copy goes back only
	// to one) and user vectors, not kernel ones.  The buffers are the
	// image's own memory, which the user address limit takes.
	mmtest::user_mm um;
	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	auto one = [&] {
		hdr = {.interface_id = 'S',
		       .dxfer_direction = SG_DXFER_FROM_DEV,
		       .cmd_len = 6,
		       .dxfer_len = sizeof data,
		       .dxferp = u32(reinterpret_cast<unsigned long>(data)),
		       .cmdp = u32(reinterpret_cast<unsigned long>(cdb))};
		return sys_ioctl(unsigned(fd), SG_IO, reinterpret_cast<unsigned long>(&hdr));
	};
	BUG_ON(one() != 0 || memcmp(data + 8, "OVRIN", 5) != 0);
	long sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		sum += one();
	ovbench_stop("scsi.sg_io_inquiry", rounds, "command");
	set_fs(old_fs);
	ovbench_keep(sum);
	BUG_ON(sum != 0);

	// The close's release is task work while the task has a user space;
	// the device file is gone, with the lookup's reference, before the
	// disk and the mount.
	sys_close(unsigned(fd));
	task_work_run();
	ramfs_test::remove(m.root(), d);
	memdisk_destroy(md);
}
