// Key permissions: the class byte a caller falls in (owner, group or
// other), the possessor byte on top for a key reached through the caller's
// own keyrings, then the security modules.
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/security.h>
#include <ovrin/timekeeping.h>

extern "C" {

int key_task_permission(const key_ref_t key_ref, const struct cred *cred, enum key_need_perm need_perm)
{
	unsigned mask;
	switch (need_perm) {
	case KEY_NEED_VIEW:
		mask = 0x01;
		break;
	case KEY_NEED_READ:
		mask = 0x02;
		break;
	case KEY_NEED_WRITE:
		mask = 0x04;
		break;
	case KEY_NEED_SEARCH:
		mask = 0x08;
		break;
	case KEY_NEED_LINK:
		mask = 0x10;
		break;
	case KEY_NEED_SETATTR:
		mask = 0x20;
		break;
	case KEY_NEED_UNLINK:
	case KEY_SYSADMIN_OVERRIDE:
	case KEY_AUTHTOKEN_OVERRIDE:
	case KEY_DEFER_PERM_CHECK:
		goto lsm;
	default:
		WARN_ON(1);
		return -EACCES;
	}

	{
		const struct key *key = key_ref_to_ptr(key_ref);
		key_perm_t kperm;
		if (uid_eq(key->uid, cred->fsuid)) {
			kperm = key->perm >> 16;
		} else if (!gid_eq(key->gid, INVALID_GID) && (key->perm & KEY_GRP_ALL) &&
			   (gid_eq(key->gid, cred->fsgid) || groups_search(cred->group_info, key->gid))) {
			kperm = key->perm >> 8;
		} else {
			kperm = key->perm;
		}
		if (is_key_possessed(key_ref))
			kperm |= key->perm >> 24;
		if ((kperm & mask) != mask)
			return -EACCES;
	}
lsm:
	return security_key_permission(key_ref, cred, need_perm);
}

int key_validate(const struct key *key)
{
	unsigned long flags = READ_ONCE(key->flags);
	time64_t expiry = READ_ONCE(key->expiry);
	if (flags & (1UL << KEY_FLAG_INVALIDATED))
		return -ENOKEY;
	if (flags & ((1UL << KEY_FLAG_REVOKED) | (1UL << KEY_FLAG_DEAD)))
		return -EKEYREVOKED;
	// A key that never expires needs no clock.
	if (expiry && expiry != TIME64_MAX && ktime_get_real_seconds() >= expiry)
		return -EKEYEXPIRED;
	return 0;
}

} // extern "C"
