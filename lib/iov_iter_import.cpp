// Turning what a system call received into an iterator: a single user
// buffer, or a user array of iovecs with the limits on vector length and
// total size applied.
#include <asm/uaccess.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/uio.h>

namespace {

// Compat callers pass 32-bit base/length pairs, read field by field.
struct compat_iovec {
	u32 iov_base;
	u32 iov_len;
};

int copy_compat_iovec_from_user(struct iovec *iov, user_ptr<const struct iovec> uvec, unsigned long nr_segs)
{
	auto uiov = uvec.cast<const struct compat_iovec>();
	for (unsigned long k = 0; k < nr_segs; k++) {
		u32 buf, len;
		if (get_user(len, user_member(uiov + long(k), iov_len)) ||
		    get_user(buf, user_member(uiov + long(k), iov_base)))
			return -EFAULT;
		if (s32(len) < 0)
			return -EINVAL;
		iov[k].iov_base = user_ptr<void>(buf);
		iov[k].iov_len = len;
	}
	return 0;
}

int copy_iovec_from_user(struct iovec *iov, user_ptr<const struct iovec> uvec, unsigned long nr_segs)
{
	if (copy_from_user(iov, uvec, nr_segs * sizeof(struct iovec)))
		return -EFAULT;
	for (unsigned long k = 0; k < nr_segs; k++)
		if (ssize_t(iov[k].iov_len) < 0)
			return -EINVAL;
	return 0;
}

} // namespace

extern "C" struct iovec *iovec_from_user(user_ptr<const struct iovec> uvec, unsigned long nr_segs,
					 unsigned long fast_segs, struct iovec *fast_iov, bool compat)
{
	if (nr_segs == 0)
		return fast_iov;
	if (nr_segs > UIO_MAXIOV)
		return static_cast<struct iovec *>(ERR_PTR(-EINVAL));
	struct iovec *iov = fast_iov;
	if (nr_segs > fast_segs) {
		iov = static_cast<struct iovec *>(kmalloc_array(nr_segs, sizeof(struct iovec), GFP_KERNEL));
		if (!iov)
			return static_cast<struct iovec *>(ERR_PTR(-ENOMEM));
	}
	int ret = compat ? copy_compat_iovec_from_user(iov, uvec, nr_segs) : copy_iovec_from_user(iov, uvec, nr_segs);
	if (ret) {
		if (iov != fast_iov)
			kfree(iov);
		return static_cast<struct iovec *>(ERR_PTR(ret));
	}
	return iov;
}

extern "C" ssize_t __import_iovec(int type, user_ptr<const struct iovec> uvec, unsigned nr_segs, unsigned fast_segs,
				  struct iovec **iovp, struct iov_iter *i, bool compat)
{
	struct iovec *iov = iovec_from_user(uvec, nr_segs, fast_segs, *iovp, compat);
	if (IS_ERR(iov)) {
		*iovp = nullptr;
		return PTR_ERR(iov);
	}
	// Every segment must be user memory; the total is capped by
	// shortening the segment that crosses the cap (later ones become empty).
	size_t total_len = 0;
	for (unsigned seg = 0; seg < nr_segs; seg++) {
		size_t len = iov[seg].iov_len;
		if (!access_ok(iov[seg].iov_base, len)) {
			if (iov != *iovp)
				kfree(iov);
			*iovp = nullptr;
			return -EFAULT;
		}
		if (len > MAX_RW_COUNT - total_len) {
			len = MAX_RW_COUNT - total_len;
			iov[seg].iov_len = len;
		}
		total_len += len;
	}
	iov_iter_init(i, unsigned(type), iov, nr_segs, total_len);
	*iovp = iov == *iovp ? nullptr : iov;
	return ssize_t(total_len);
}

extern "C" ssize_t import_iovec(int type, user_ptr<const struct iovec> uvec, unsigned nr_segs, unsigned fast_segs,
				struct iovec **iovp, struct iov_iter *i)
{
	return __import_iovec(type, uvec, nr_segs, fast_segs, iovp, i, false);
}

extern "C" ssize_t import_single_range(int rw, user_ptr<void> buf, size_t len, struct iovec *iov, struct iov_iter *i)
{
	if (len > MAX_RW_COUNT)
		len = MAX_RW_COUNT;
	if (unlikely(!access_ok(buf, len)))
		return -EFAULT;
	iov->iov_base = buf;
	iov->iov_len = len;
	iov_iter_init(i, unsigned(rw), iov, 1, len);
	return 0;
}
