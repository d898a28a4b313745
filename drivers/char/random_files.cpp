// The device files /dev/random and /dev/urandom: reads of the generator's
// output (/dev/random waits for readiness, /dev/urandom warns of reads
// before it), writes mixed into the pool uncredited, readiness polled or
// signalled, and the ioctls that count, credit or reseed.
#include "random_internal.h"

#include <asm/uaccess.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/splice.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/poll.h>

namespace {

constexpr unsigned int RNDGETENTCNT = 0x80045200;
constexpr unsigned int RNDADDTOENTCNT = 0x40045201;
constexpr unsigned int RNDADDENTROPY = 0x40085203;
constexpr unsigned int RNDZAPENTCNT = 0x5204;
constexpr unsigned int RNDCLEARPOOL = 0x5206;
constexpr unsigned int RNDRESEEDCRNG = 0x5207;

// Mixes what user space writes; nothing of it is credited.  The count, or
// -EFAULT when nothing could be read.
ssize_t write_pool_user(struct iov_iter *iter)
{
	u8 block[BLAKE2S_BLOCK_SIZE];
	ssize_t ret = 0;

	if (unlikely(!iov_iter_count(iter)))
		return 0;
	for (;;) {
		size_t copied = copy_from_iter(block, sizeof block, iter);
		ret += ssize_t(copied);
		mix_pool_bytes(block, copied);
		if (!iov_iter_count(iter) || copied != sizeof block)
			break;
		if (ret % PAGE_SIZE == 0) {
			if (signal_pending(current))
				break;
			_cond_resched();
		}
	}
	memzero_explicit(block, sizeof block);
	return ret ? ret : -EFAULT;
}

ssize_t random_write_iter(struct kiocb *, struct iov_iter *iter)
{
	return write_pool_user(iter);
}

ssize_t urandom_read_iter(struct kiocb *, struct iov_iter *iter)
{
	if (!crng_ready()) {
		bool warn;
		if (ratelimit_disable)
			warn = true;
		else if (maxwarn <= 0) {
			urandom_warning.missed++;
			warn = false;
		} else
			warn = __ratelimit(&urandom_warning);
		if (warn) {
			char comm[16];
			maxwarn--;
			pr_notice("random: %s: uninitialized urandom read (%zu bytes read)\n",
				  __get_task_comm(comm, sizeof comm, current), iov_iter_count(iter));
		}
	}
	return get_random_bytes_user(iter);
}

ssize_t random_read_iter(struct kiocb *kiocb, struct iov_iter *iter)
{
	if (!crng_ready() && ((kiocb->ki_flags & (IOCB_NOWAIT | IOCB_NOIO)) || (kiocb->ki_filp->f_flags & O_NONBLOCK)))
		return -EAGAIN;
	int ret = wait_for_random_bytes();
	if (ret)
		return ret;
	return get_random_bytes_user(iter);
}

__poll_t random_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &crng_init_wait, wait);
	return crng_ready() ? __poll_t(POLLIN | POLLRDNORM) : __poll_t(POLLOUT | POLLWRNORM);
}

__cold long random_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
	user_ptr<int> p(arg);
	int ent_count;

	switch (cmd) {
	case RNDGETENTCNT:
		if (put_user(int(input_pool.init_bits), p))
			return -EFAULT;
		return 0;
	case RNDADDTOENTCNT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (get_user(ent_count, p))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		if (!crng_ready())
			_credit_init_bits(size_t(ent_count));
		return 0;
	case RNDADDENTROPY: {
		struct iov_iter iter;
		struct iovec iov;
		int len;
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (get_user(ent_count, p) || get_user(len, p + 1))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		ssize_t ret = import_single_range(WRITE, (p + 2).cast<void>(), size_t(len), &iov, &iter);
		if (unlikely(ret))
			return ret;
		ret = write_pool_user(&iter);
		if (unlikely(ret < 0))
			return ret;
		// Only what was mixed whole is credited.
		if (unlikely(ret != len))
			return -EFAULT;
		if (!crng_ready())
			_credit_init_bits(size_t(ent_count));
		return 0;
	}
	case RNDZAPENTCNT:
	case RNDCLEARPOOL:
		// Entropy is never taken away.
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		return 0;
	case RNDRESEEDCRNG:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (!crng_ready())
			return -ENODATA;
		crng_reseed();
		return 0;
	default:
		return -EINVAL;
	}
}

int random_fasync(int fd, struct file *filp, int on)
{
	return fasync_helper(fd, filp, on, &random_fasync_list);
}

} // namespace

extern "C" {

const struct file_operations random_fops = {
	.llseek = noop_llseek,
	.read_iter = random_read_iter,
	.write_iter = random_write_iter,
	.poll = random_poll,
	.unlocked_ioctl = random_ioctl,
	.fasync = random_fasync,
	.splice_read = generic_file_splice_read,
	.splice_write = iter_file_splice_write,
};

const struct file_operations urandom_fops = {
	.llseek = noop_llseek,
	.read_iter = urandom_read_iter,
	.write_iter = random_write_iter,
	.unlocked_ioctl = random_ioctl,
	.fasync = random_fasync,
	.splice_read = generic_file_splice_read,
	.splice_write = iter_file_splice_write,
};

} // extern "C"
