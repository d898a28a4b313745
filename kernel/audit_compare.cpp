// Audit's comparisons: the operators of filter rules on numbers, uids and
// gids, which every list's tests use, and the path-name comparisons of
// watches and records (a path's directory part, its last component).
#include <ovrin/audit.h>
#include <ovrin/string.h>

#include "audit_internal.h"

extern "C" {

int audit_comparator(u32 left, u32 op, u32 right)
{
	switch (op) {
	case Audit_equal:
		return left == right;
	case Audit_not_equal:
		return left != right;
	case Audit_lt:
		return left < right;
	case Audit_le:
		return left <= right;
	case Audit_gt:
		return left > right;
	case Audit_ge:
		return left >= right;
	case Audit_bitmask:
		return (left & right) != 0;
	case Audit_bittest:
		return (left & right) == right;
	}
	return 0;
}

int audit_uid_comparator(kuid_t left, u32 op, kuid_t right)
{
	if (op == Audit_bitmask || op == Audit_bittest)
		return 0;
	return audit_comparator(left.val, op, right.val);
}

int audit_gid_comparator(kgid_t left, u32 op, kgid_t right)
{
	if (op == Audit_bitmask || op == Audit_bittest)
		return 0;
	return audit_comparator(left.val, op, right.val);
}

int parent_len(const char *path)
{
	int plen = int(strlen(path));
	if (plen == 0)
		return plen;
	// Trailing slashes are not part of the last component.
	const char *p = path + plen - 1;
	while (*p == '/' && p > path)
		p--;
	while (*p != '/' && p > path)
		p--;
	if (*p == '/')
		p++;
	return int(p - path);
}

int audit_compare_dname_path(const char *dname, const char *path, int parentlen)
{
	size_t dlen = strlen(dname);
	int pathlen = int(strlen(path));
	if (pathlen < int(dlen))
		return 1;
	int plen = parentlen == -1 ? parent_len(path) : parentlen;
	if (pathlen - plen != int(dlen))
		return 1;
	return strncmp(path + plen, dname, dlen) ? 1 : 0;
}

} // extern "C"
