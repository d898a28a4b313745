// Ids as the old calls with 16-bit ids pass them: 0xffff coming in is -1
// ("leave unchanged"), and an id going out that does not fit shows as the
// overflow id.
#pragma once

#include <ovrin/cred.h>
#include <ovrin/types.h>

// What file systems with 16-bit ids store for an id that does not fit
// (fs.overflowuid, fs.overflowgid).
#define DEFAULT_FS_OVERFLOWID 65534

__BEGIN_DECLS
extern int fs_overflowuid;
extern int fs_overflowgid;
__END_DECLS

inline uid_t low2highuid(unsigned int uid)
{
	u16 low = u16(uid);
	return low == 0xffff ? uid_t(-1) : uid_t(low);
}

inline gid_t low2highgid(unsigned int gid)
{
	u16 low = u16(gid);
	return low == 0xffff ? gid_t(-1) : gid_t(low);
}

inline u16 high2lowuid(uid_t uid)
{
	return (uid & ~0xffffU) ? u16(overflowuid) : u16(uid);
}

inline u16 high2lowgid(gid_t gid)
{
	return (gid & ~0xffffU) ? u16(overflowgid) : u16(gid);
}
