// Supplementary groups: a list is built and sorted while private to one
// call, then published through credentials and never written again, so
// the membership tests of every permission check read it without locks.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/highuid.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

extern "C" {
constinit struct group_info init_groups = {.usage = ATOMIC_INIT(2), .ngroups = 0};
}

namespace {

struct user_namespace *caller_ns()
{
	struct user_namespace *ns = current_cred()->user_ns;
	return ns ? ns : &init_user_ns;
}

int gid_cmp(const void *a, const void *b)
{
	u32 x = static_cast<const kgid_t *>(a)->val, y = static_cast<const kgid_t *>(b)->val;
	return x > y ? 1 : x < y ? -1 : 0;
}

// The caller's list written out as elements of type T (32- or 16-bit
// ids), each as the caller's namespace sees it.  size 0 only counts.
template <typename T>
long get_groups(int size, user_ptr<T> list, T (*narrow)(u32))
{
	if (size < 0)
		return -EINVAL;
	const struct group_info *gi = current_cred()->group_info;
	int n = gi ? gi->ngroups : 0;
	if (!size)
		return n;
	if (n > size)
		return -EINVAL;
	struct user_namespace *ns = caller_ns();
	for (int i = 0; i < n; i++)
		if (put_user(narrow(from_kgid_munged(ns, gi->gid[i])), list + i))
			return -EFAULT;
	return n;
}

// Reads the whole list before anything changes: a fault or an unmapped
// id leaves the caller's groups as they were.
template <typename T>
long set_groups_from(int size, user_ptr<const T> list, u32 (*widen)(T))
{
	if (!may_setgroups())
		return -EPERM;
	if (unsigned(size) > NGROUPS_MAX)
		return -EINVAL;
	struct group_info *gi = groups_alloc(size);
	if (!gi)
		return -ENOMEM;
	struct user_namespace *ns = caller_ns();
	for (int i = 0; i < size; i++) {
		T id;
		if (get_user(id, list + i)) {
			groups_free(gi);
			return -EFAULT;
		}
		kgid_t k = make_kgid(ns, widen(id));
		if (k.val == INVALID_GID.val) {
			groups_free(gi);
			return -EINVAL;
		}
		gi->gid[i] = k;
	}
	groups_sort(gi);
	long ret = set_current_groups(gi);
	put_group_info(gi);
	return ret;
}

u32 same32(u32 id)
{
	return id;
}

u32 widen16(u16 id)
{
	return low2highgid(id);
}

} // namespace

extern "C" {

struct group_info *groups_alloc(int count)
{
	size_t size = sizeof(struct group_info) + sizeof(kgid_t) * size_t(count);
	auto *gi = static_cast<struct group_info *>(kvmalloc(size, GFP_KERNEL_ACCOUNT));
	if (!gi)
		return nullptr;
	atomic_set(&gi->usage, 1);
	gi->ngroups = count;
	return gi;
}

void groups_free(struct group_info *group_info)
{
	if (group_info != &init_groups)
		kvfree(group_info);
}

void groups_sort(struct group_info *group_info)
{
	sort(group_info->gid, size_t(group_info->ngroups), sizeof(kgid_t), gid_cmp, nullptr);
}

int groups_search(const struct group_info *group_info, kgid_t gid)
{
	if (!group_info)
		return 0;
	unsigned int left = 0, right = unsigned(group_info->ngroups);
	while (left < right) {
		unsigned int mid = (left + right) / 2;
		if (gid.val > group_info->gid[mid].val)
			left = mid + 1;
		else if (gid.val < group_info->gid[mid].val)
			right = mid;
		else
			return 1;
	}
	return 0;
}

void set_groups(struct cred *nw, struct group_info *group_info)
{
	put_group_info(nw->group_info);
	nw->group_info = get_group_info(group_info);
}

int set_current_groups(struct group_info *group_info)
{
	struct cred *nw = prepare_creds();
	if (!nw)
		return -ENOMEM;
	set_groups(nw, group_info);
	return commit_creds(nw);
}

bool may_setgroups(void)
{
	struct user_namespace *ns = caller_ns();
	return ns_capable_setid(ns, CAP_SETGID) && userns_may_setgroups(ns);
}

bool in_group_p(kgid_t gid)
{
	const struct cred *c = current_cred();
	return gid_eq(gid, c->fsgid) || groups_search(c->group_info, gid);
}

bool in_egroup_p(kgid_t gid)
{
	const struct cred *c = current_cred();
	return gid_eq(gid, c->egid) || groups_search(c->group_info, gid);
}

long sys_getgroups(int gidsetsize, user_ptr<gid_t> grouplist)
{
	return get_groups<gid_t>(gidsetsize, grouplist, same32);
}

long sys_setgroups(int gidsetsize, user_ptr<const gid_t> grouplist)
{
	return set_groups_from<gid_t>(gidsetsize, grouplist, same32);
}

long sys_getgroups16(int gidsetsize, user_ptr<u16> grouplist)
{
	return get_groups<u16>(gidsetsize, grouplist, [](u32 id) { return u16(id > 0xffffU ? overflowgid : id); });
}

long sys_setgroups16(int gidsetsize, user_ptr<const u16> grouplist)
{
	return set_groups_from<u16>(gidsetsize, grouplist, widen16);
}

} // extern "C"
