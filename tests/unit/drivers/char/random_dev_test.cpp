// /dev/random and /dev/urandom: which reads wait, what writes credit, and
// the control commands with their privilege and argument errors.
#include "../../image/image.h"
#include "ovtest.h"
#include "../../arch/arm/lib/user_window.h"
#include "rng_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/random.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/fcntl.h>

using namespace user_window_detail;

namespace {

ssize_t read_dev(const struct file_operations *fops, unsigned int f_flags, void *buf, size_t n)
{
	static struct inode inode;
	struct file file = {};
	file.f_inode = &inode;
	file.f_op = fops;
	file.f_flags = f_flags;
	struct kvec v = {buf, n};
	struct iov_iter it;
	iov_iter_kvec(&it, READ, &v, 1, n);
	struct kiocb kio;
	init_sync_kiocb(&kio, &file);
	return fops->read_iter(&kio, &it);
}

} // namespace

OVTEST(random_dev, reads_before_and_after_readiness)
{
	empty_rng rng;
	u8 buf[40] = {};
	static const u8 zero[40] = {};
	// Not ready: /dev/random will not wait for a non-blocking reader,
	// /dev/urandom never waits.
	EXPECT_EQ(read_dev(&random_fops, O_NONBLOCK, buf, sizeof buf), -EAGAIN);
	EXPECT_EQ(memcmp(buf, zero, sizeof buf), 0);
	EXPECT_EQ(read_dev(&urandom_fops, O_NONBLOCK, buf, sizeof buf), ssize_t(sizeof buf));
	EXPECT_NE(memcmp(buf, zero, sizeof buf), 0);
	_credit_init_bits(256);
	memset(buf, 0, sizeof buf);
	EXPECT_EQ(read_dev(&random_fops, O_NONBLOCK, buf, sizeof buf), ssize_t(sizeof buf));
	EXPECT_NE(memcmp(buf, zero, sizeof buf), 0);
}

OVTEST(random_dev, control_commands)
{
	user_window w;
	int *arg = reinterpret_cast<int *>(backing[0]);
	const struct {
		const char *row;
		unsigned int cmd;
		int count, len; // the int arguments
		bool denied;	// without CAP_SYS_ADMIN
		long want;
		unsigned int bits_after; // credited from 100
	} rows[] = {
		{"entropy count", 0x80045200, 0, 0, true, 0, 100},
		{"credit", 0x40045201, 28, 0, false, 0, 128},
		{"credit, not privileged", 0x40045201, 28, 0, true, -EPERM, 100},
		{"negative credit", 0x40045201, -1, 0, false, -EINVAL, 100},
		{"add entropy", 0x40085203, 50, 8, false, 0, 150},
		{"add entropy, negative count", 0x40085203, -5, 8, false, -EINVAL, 100},
		{"add entropy running into a hole", 0x40085203, 50, int(PAGE), false, -EFAULT, 100},
		{"zap", 0x5204, 0, 0, false, 0, 100},
		{"clear, not privileged", 0x5206, 0, 0, true, -EPERM, 100},
		{"reseed before ready", 0x5207, 0, 0, false, -ENODATA, 100},
		{"unknown", 0x5208, 0, 0, false, -EINVAL, 100},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		empty_rng rng;
		_credit_init_bits(100);
		arg[0] = r.count;
		arg[1] = r.len;
		stub_caps_denied = r.denied ? 1ULL << CAP_SYS_ADMIN : 0;
		struct file file = {};
		EXPECT_EQ(random_fops.unlocked_ioctl(&file, r.cmd, w.at<int>(PG_RW0, 0).addr()), r.want);
		stub_caps_denied = 0;
		EXPECT_EQ(input_pool.init_bits, r.bits_after);
		if (r.cmd == 0x80045200)
			EXPECT_EQ(arg[0], 100);
	}
	// A faulting argument.
	struct file file = {};
	EXPECT_EQ(random_fops.unlocked_ioctl(&file, 0x80045200, w.at<int>(PG_RO, 0).addr()), -EFAULT);
	EXPECT_EQ(random_fops.unlocked_ioctl(&file, 0x40045201, w.at<int>(PG_HOLE, 0).addr()), -EFAULT);
}

OVTEST(random_dev, writes_mix_without_credit)
{
	empty_rng rng;
	static struct inode inode;
	struct file file = {};
	file.f_inode = &inode;
	file.f_op = &urandom_fops;
	u8 data[100];
	memset(data, 0x42, sizeof data);
	struct kvec v = {data, sizeof data};
	struct iov_iter it;
	iov_iter_kvec(&it, WRITE, &v, 1, sizeof data);
	struct kiocb kio;
	init_sync_kiocb(&kio, &file);
	EXPECT_EQ(urandom_fops.write_iter(&kio, &it), ssize_t(sizeof data));
	EXPECT_EQ(input_pool.init_bits, 0u);
}
