// Names of error numbers, for messages ("%pe"): the system's numbers below
// 134 and the kernel-internal ones from 512 to 530.
#include <ovrin/errname.h>
#include <ovrin/errno.h>

namespace {

struct names {
	const char *low[134];
	const char *high[19]; // 512..530
};

#define E(x) (x < 512 ? t.low[x] : t.high[x - 512]) = "-" #x
constexpr names make_names()
{
	names t = {};
	E(EPERM);
	E(ENOENT);
	E(ESRCH);
	E(EINTR);
	E(EIO);
	E(ENXIO);
	E(E2BIG);
	E(ENOEXEC);
	E(EBADF);
	E(ECHILD);
	E(EAGAIN);
	E(ENOMEM);
	E(EACCES);
	E(EFAULT);
	E(ENOTBLK);
	E(EBUSY);
	E(EEXIST);
	E(EXDEV);
	E(ENODEV);
	E(ENOTDIR);
	E(EISDIR);
	E(EINVAL);
	E(ENFILE);
	E(EMFILE);
	E(ENOTTY);
	E(ETXTBSY);
	E(EFBIG);
	E(ENOSPC);
	E(ESPIPE);
	E(EROFS);
	E(EMLINK);
	E(EPIPE);
	E(EDOM);
	E(ERANGE);
	E(EDEADLK);
	E(ENAMETOOLONG);
	E(ENOLCK);
	E(ENOSYS);
	E(ENOTEMPTY);
	E(ELOOP);
	E(ENOMSG);
	E(EIDRM);
	E(ECHRNG);
	E(EL2NSYNC);
	E(EL3HLT);
	E(EL3RST);
	E(ELNRNG);
	E(EUNATCH);
	E(ENOCSI);
	E(EL2HLT);
	E(EBADE);
	E(EBADR);
	E(EXFULL);
	E(ENOANO);
	E(EBADRQC);
	E(EBADSLT);
	E(EBFONT);
	E(ENOSTR);
	E(ENODATA);
	E(ETIME);
	E(ENOSR);
	E(ENONET);
	E(ENOPKG);
	E(EREMOTE);
	E(ENOLINK);
	E(EADV);
	E(ESRMNT);
	E(ECOMM);
	E(EPROTO);
	E(EMULTIHOP);
	E(EDOTDOT);
	E(EBADMSG);
	E(EOVERFLOW);
	E(ENOTUNIQ);
	E(EBADFD);
	E(EREMCHG);
	E(ELIBACC);
	E(ELIBBAD);
	E(ELIBSCN);
	E(ELIBMAX);
	E(ELIBEXEC);
	E(EILSEQ);
	E(ERESTART);
	E(ESTRPIPE);
	E(EUSERS);
	E(ENOTSOCK);
	E(EDESTADDRREQ);
	E(EMSGSIZE);
	E(EPROTOTYPE);
	E(ENOPROTOOPT);
	E(EPROTONOSUPPORT);
	E(ESOCKTNOSUPPORT);
	E(EOPNOTSUPP);
	E(EPFNOSUPPORT);
	E(EAFNOSUPPORT);
	E(EADDRINUSE);
	E(EADDRNOTAVAIL);
	E(ENETDOWN);
	E(ENETUNREACH);
	E(ENETRESET);
	E(ECONNABORTED);
	E(ECONNRESET);
	E(ENOBUFS);
	E(EISCONN);
	E(ENOTCONN);
	E(ESHUTDOWN);
	E(ETOOMANYREFS);
	E(ETIMEDOUT);
	E(ECONNREFUSED);
	E(EHOSTDOWN);
	E(EHOSTUNREACH);
	E(EALREADY);
	E(EINPROGRESS);
	E(ESTALE);
	E(EUCLEAN);
	E(ENOTNAM);
	E(ENAVAIL);
	E(EISNAM);
	E(EREMOTEIO);
	E(EDQUOT);
	E(ENOMEDIUM);
	E(EMEDIUMTYPE);
	E(ECANCELED);
	E(ENOKEY);
	E(EKEYEXPIRED);
	E(EKEYREVOKED);
	E(EKEYREJECTED);
	E(EOWNERDEAD);
	E(ENOTRECOVERABLE);
	E(ERFKILL);
	E(EHWPOISON);
	E(ERESTARTSYS);
	E(ERESTARTNOINTR);
	E(ERESTARTNOHAND);
	E(ENOIOCTLCMD);
	E(ERESTART_RESTARTBLOCK);
	E(EPROBE_DEFER);
	E(EOPENSTALE);
	E(ENOPARAM);
	E(EBADHANDLE);
	E(ENOTSYNC);
	E(EBADCOOKIE);
	E(ENOTSUPP);
	E(ETOOSMALL);
	E(ESERVERFAULT);
	E(EBADTYPE);
	E(EJUKEBOX);
	E(EIOCBQUEUED);
	E(ERECALLCONFLICT);
	return t;
}
#undef E

constexpr names table = make_names();

} // namespace

extern "C" const char *errname(int err)
{
	unsigned int mag = err < 0 ? 0u - unsigned(err) : unsigned(err);
	const char *name = nullptr;
	if (mag < ARRAY_SIZE(table.low))
		name = table.low[mag];
	else if (mag >= 512 && mag < 512 + ARRAY_SIZE(table.high))
		name = table.high[mag - 512];
	if (!name)
		return nullptr;
	return err > 0 ? name + 1 : name;
}
