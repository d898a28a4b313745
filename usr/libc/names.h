/* The names whose values the C library (Debian's picolibc) and the
 * kernel's interface spell differently.  Each list is compiled twice:
 * against the kernel's interface headers (sys_values.c) and against the
 * C library's (libc_values.c), so that entry i of the two tables it makes
 * is one name's two values.  A list names only what both sides define;
 * a name one side lacks fails that side's build. */
#pragma once

/* The error numbers. */
/* clang-format off */
#define OVRIN_LIBC_ERRNO_NAMES(X) \
	X(EPERM) X(ENOENT) X(ESRCH) X(EINTR) X(EIO) X(ENXIO) X(E2BIG) X(ENOEXEC) X(EBADF) X(ECHILD) \
	X(EAGAIN) X(ENOMEM) X(EACCES) X(EFAULT) X(EBUSY) X(EEXIST) X(EXDEV) X(ENODEV) X(ENOTDIR) X(EISDIR) \
	X(EINVAL) X(ENFILE) X(EMFILE) X(ENOTTY) X(ETXTBSY) X(EFBIG) X(ENOSPC) X(ESPIPE) X(EROFS) X(EMLINK) \
	X(EPIPE) X(EDOM) X(ERANGE) X(EDEADLK) X(ENAMETOOLONG) X(ENOLCK) X(ENOSYS) X(ENOTEMPTY) X(ELOOP) \
	X(ENOMSG) X(EIDRM) X(ENOSTR) X(ENODATA) X(ETIME) X(ENOSR) X(ENOLINK) X(EPROTO) X(EMULTIHOP) \
	X(EBADMSG) X(EOVERFLOW) X(EILSEQ) X(ENOTSOCK) X(EDESTADDRREQ) X(EMSGSIZE) X(EPROTOTYPE) \
	X(ENOPROTOOPT) X(EPROTONOSUPPORT) X(EOPNOTSUPP) X(EPFNOSUPPORT) X(EAFNOSUPPORT) X(EADDRINUSE) \
	X(EADDRNOTAVAIL) X(ENETDOWN) X(ENETUNREACH) X(ENETRESET) X(ECONNABORTED) X(ECONNRESET) X(ENOBUFS) \
	X(EISCONN) X(ENOTCONN) X(ETOOMANYREFS) X(ETIMEDOUT) X(ECONNREFUSED) X(EHOSTDOWN) X(EHOSTUNREACH) \
	X(EALREADY) X(EINPROGRESS) X(ESTALE) X(EDQUOT) X(ECANCELED) X(EOWNERDEAD) X(ENOTRECOVERABLE)
/* clang-format on */

/* The flags of open beyond the access mode (0, 1 and 2 on both sides). */
/* clang-format off */
#define OVRIN_LIBC_OPEN_FLAG_NAMES(X)                                                                      \
	X(O_CREAT) X(O_EXCL) X(O_NOCTTY) X(O_TRUNC) X(O_APPEND) X(O_NONBLOCK) X(O_SYNC) X(O_DIRECTORY)   \
	X(O_NOFOLLOW) X(O_CLOEXEC) X(O_DIRECT)
/* clang-format on */

/* The signals. */
/* clang-format off */
#define OVRIN_LIBC_SIGNAL_NAMES(X)                                                                         \
	X(SIGHUP) X(SIGINT) X(SIGQUIT) X(SIGILL) X(SIGTRAP) X(SIGABRT) X(SIGBUS) X(SIGFPE) X(SIGKILL)     \
	X(SIGUSR1) X(SIGSEGV) X(SIGUSR2) X(SIGPIPE) X(SIGALRM) X(SIGTERM) X(SIGCHLD) X(SIGCONT)           \
	X(SIGSTOP) X(SIGTSTP) X(SIGTTIN) X(SIGTTOU) X(SIGURG) X(SIGXCPU) X(SIGXFSZ) X(SIGVTALRM)          \
	X(SIGPROF) X(SIGWINCH) X(SIGIO) X(SIGSYS)
/* clang-format on */

/* How sigprocmask changes the mask. */
#define OVRIN_LIBC_SIGMASK_HOW_NAMES(X) X(SIG_BLOCK) X(SIG_UNBLOCK) X(SIG_SETMASK)

/* A table's entry and a list's length. */
#define OVRIN_LIBC_VALUE(name) name,
#define OVRIN_LIBC_ONE(name) +1
#define OVRIN_LIBC_COUNT(list) (0 list(OVRIN_LIBC_ONE))
