// Stand-in for the small-helpers library's error-name table until it is
// built: names for the error numbers errno.h defines.
#include <ovrin/errname.h>
#include <ovrin/errno.h>

namespace {

struct err_name {
	int err;
	const char *name;
};

#define E(x) {x, "-" #x}
constexpr err_name names[] = {
	E(EPERM), E(ENOENT), E(ESRCH), E(EINTR), E(EIO), E(ENXIO), E(E2BIG), E(ENOEXEC), E(EBADF),
	E(ECHILD), E(EAGAIN), E(ENOMEM), E(EACCES), E(EFAULT), E(ENOTBLK), E(EBUSY), E(EEXIST),
	E(EXDEV), E(ENODEV), E(ENOTDIR), E(EISDIR), E(EINVAL), E(ENFILE), E(EMFILE), E(ENOTTY),
	E(ETXTBSY), E(EFBIG), E(ENOSPC), E(ESPIPE), E(EROFS), E(EMLINK), E(EPIPE), E(EDOM), E(ERANGE),
	E(EDEADLK), E(ENAMETOOLONG), E(ENOLCK), E(ENOSYS), E(ENOTEMPTY), E(ELOOP), E(ENOMSG),
	E(EOVERFLOW), E(EOPNOTSUPP), E(EAFNOSUPPORT), E(EADDRINUSE), E(ETIMEDOUT), E(EALREADY),
	E(EINPROGRESS), E(ENOTSUPP), E(EPROBE_DEFER), E(ERESTARTSYS),
};
#undef E

} // namespace

extern "C" const char *errname(int err)
{
	int mag = err < 0 ? -err : err;
	for (const err_name &e : names)
		if (e.err == mag)
			return err < 0 ? e.name : e.name + 1;
	return nullptr;
}
