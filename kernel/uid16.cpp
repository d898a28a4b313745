// The calls with 16-bit ids: the ids coming in are widened
// (0xffff meaning "leave unchanged") and the 32-bit calls' bodies do the
// rest.  Only the low 16 bits of each id register count; ids going out
// that do not fit show as the overflow ids.
#include <ovrin/fs.h>
#include <ovrin/highuid.h>
#include <ovrin/namei.h>
#include <ovrin/syscalls.h>

#include "setid_internal.h"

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

// The identity calls with 16-bit ids.
extern "C" {

long sys_setuid16(unsigned int uid)
{
	return __sys_setuid(low2highuid(uid));
}
long sys_setgid16(unsigned int gid)
{
	return __sys_setgid(low2highgid(gid));
}
long sys_setreuid16(unsigned int ruid, unsigned int euid)
{
	return __sys_setreuid(low2highuid(ruid), low2highuid(euid));
}
long sys_setregid16(unsigned int rgid, unsigned int egid)
{
	return __sys_setregid(low2highgid(rgid), low2highgid(egid));
}

long sys_setresuid16(unsigned int ruid, unsigned int euid, unsigned int suid)
{
	return __sys_setresuid(low2highuid(ruid), low2highuid(euid), low2highuid(suid));
}

long sys_setresgid16(unsigned int rgid, unsigned int egid, unsigned int sgid)
{
	return __sys_setresgid(low2highgid(rgid), low2highgid(egid), low2highgid(sgid));
}

long sys_setfsuid16(unsigned int uid)
{
	return __sys_setfsuid(low2highuid(uid));
}
long sys_setfsgid16(unsigned int gid)
{
	return __sys_setfsgid(low2highgid(gid));
}

long sys_getuid16(void)
{
	return high2lowuid(u32(sys_getuid()));
}
long sys_geteuid16(void)
{
	return high2lowuid(u32(sys_geteuid()));
}
long sys_getgid16(void)
{
	return high2lowgid(u32(sys_getgid()));
}
long sys_getegid16(void)
{
	return high2lowgid(u32(sys_getegid()));
}

long sys_getresuid16(user_ptr<u16> ruid, user_ptr<u16> euid, user_ptr<u16> suid)
{
	return getresid16(false, ruid, euid, suid);
}

long sys_getresgid16(user_ptr<u16> rgid, user_ptr<u16> egid, user_ptr<u16> sgid)
{
	return getresid16(true, rgid, egid, sgid);
}

} // extern "C"
