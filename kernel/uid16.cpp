// The owner changes of the calls with 16-bit ids: the ids are widened
// (0xffff meaning "leave unchanged") and the 32-bit calls' bodies do the
// rest.  Only the low 16 bits of each id register count.
#include <ovrin/fs.h>
#include <ovrin/highuid.h>
#include <ovrin/namei.h>
#include <ovrin/syscalls.h>

extern "C" {

long sys_chown16(user_ptr<const char> filename, unsigned int user, unsigned int group)
{
	return do_fchownat(DIRFD_CWD, filename, low2highuid(user), low2highgid(group), 0);
}

long sys_lchown16(user_ptr<const char> filename, unsigned int user, unsigned int group)
{
	return do_fchownat(DIRFD_CWD, filename, low2highuid(user), low2highgid(group), AT_FLAG_NO_FOLLOW);
}

long sys_fchown16(unsigned int fd, unsigned int user, unsigned int group)
{
	return ksys_fchown(fd, low2highuid(user), low2highgid(group));
}

} // extern "C"
