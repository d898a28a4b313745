// The id maps of a user namespace as text: /proc/N/uid_map, gid_map and
// projid_map (one line per range, written once, by someone entitled to the
// ids named) and /proc/N/setgroups (whether the namespace's tasks may set
// their groups; "deny" is final).
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/user_namespace.h>

#include "user_namespace_internal.h"

namespace {

// The namespace a map file shows.
struct user_namespace *seq_ns(struct seq_file *seq)
{
	return static_cast<struct user_namespace *>(seq->private_);
}

struct user_namespace *opener_ns(struct file *file)
{
	return file->f_cred ? file->f_cred->user_ns : &init_user_ns;
}

// ---- Reading ----

void *m_start(struct seq_file *seq, loff_t *ppos, const struct uid_gid_map *map)
{
	u32 extents = READ_ONCE(map->nr_extents);
	barrier();
	loff_t pos = *ppos;
	if (pos < 0 || pos >= extents)
		return nullptr;
	(void)seq;
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		return const_cast<struct uid_gid_extent *>(&map->extent[pos]);
	return &map->forward[pos];
}

void *uid_m_start(struct seq_file *seq, loff_t *ppos)
{
	return m_start(seq, ppos, &seq_ns(seq)->uid_map);
}

void *gid_m_start(struct seq_file *seq, loff_t *ppos)
{
	return m_start(seq, ppos, &seq_ns(seq)->gid_map);
}

void *projid_m_start(struct seq_file *seq, loff_t *ppos)
{
	return m_start(seq, ppos, &seq_ns(seq)->projid_map);
}

void *m_next(struct seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	return seq->op->start(seq, pos);
}

void m_stop(struct seq_file *, void *)
{
}

// The lower ids as the reader sees them: from its own namespace, or from
// the parent when it reads its own namespace's map.
struct user_namespace *reader_ns(struct seq_file *seq)
{
	struct user_namespace *ns = seq_ns(seq);
	struct user_namespace *lower = opener_ns(seq->file);
	if (lower == ns && lower->parent)
		lower = lower->parent;
	return lower;
}

int uid_m_show(struct seq_file *seq, void *v)
{
	const auto *e = static_cast<const struct uid_gid_extent *>(v);
	seq_printf(seq, "%10u %10u %10u\n", e->first, from_kuid(reader_ns(seq), kuid_t{e->lower_first}), e->count);
	return 0;
}

int gid_m_show(struct seq_file *seq, void *v)
{
	const auto *e = static_cast<const struct uid_gid_extent *>(v);
	seq_printf(seq, "%10u %10u %10u\n", e->first, from_kgid(reader_ns(seq), kgid_t{e->lower_first}), e->count);
	return 0;
}

int projid_m_show(struct seq_file *seq, void *v)
{
	const auto *e = static_cast<const struct uid_gid_extent *>(v);
	seq_printf(seq, "%10u %10u %10u\n", e->first, from_kprojid(reader_ns(seq), kprojid_t{e->lower_first}),
		   e->count);
	return 0;
}

// ---- Writing ----

bool cap_valid(int cap)
{
	return cap >= 0 && cap <= CAP_LAST_CAP;
}

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal number that fits 32 bits; *pos moves past it.
bool parse_u32(char **pos, u32 *out)
{
	char *p = *pos;
	if (*p < '0' || *p > '9')
		return false;
	u64 v = 0;
	for (; *p >= '0' && *p <= '9'; p++) {
		v = v * 10 + u64(*p - '0');
		if (v > 0xffffffffULL)
			return false;
	}
	*pos = p;
	*out = u32(v);
	return true;
}

// "first lower_first count" with blanks between, before and after.
bool parse_line(char *line, struct uid_gid_extent *e)
{
	char *p = line;
	u32 *fields[] = {&e->first, &e->lower_first, &e->count};
	for (unsigned i = 0; i < 3; i++) {
		char *start = p;
		while (is_blank(*p))
			p++;
		if (i && p == start)
			return false;
		if (!parse_u32(&p, fields[i]))
			return false;
	}
	while (is_blank(*p))
		p++;
	return !*p;
}

// Ranges of one map may not overlap inside the namespace nor outside it.
bool overlaps(const struct uid_gid_map *map, const struct uid_gid_extent *extents, const struct uid_gid_extent &e)
{
	u32 last = e.first + e.count - 1, lower_last = e.lower_first + e.count - 1;
	for (u32 i = 0; i < map->nr_extents; i++) {
		const struct uid_gid_extent &o = extents[i];
		if (e.first <= o.first + o.count - 1 && o.first <= last)
			return true;
		if (e.lower_first <= o.lower_first + o.count - 1 && o.lower_first <= lower_last)
			return true;
	}
	return false;
}

int cmp_first(const void *a, const void *b)
{
	u32 x = static_cast<const struct uid_gid_extent *>(a)->first;
	u32 y = static_cast<const struct uid_gid_extent *>(b)->first;
	return x < y ? -1 : x > y;
}

int cmp_lower(const void *a, const void *b)
{
	u32 x = static_cast<const struct uid_gid_extent *>(a)->lower_first;
	u32 y = static_cast<const struct uid_gid_extent *>(b)->lower_first;
	return x < y ? -1 : x > y;
}

struct uid_gid_extent *extents_of(struct uid_gid_map *map)
{
	return map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS ? map->extent : map->forward;
}

// Mapping the parent's root gives file capabilities that count in the
// parent: only someone who could set them there may do it.
bool verify_root_map(const struct file *file, struct user_namespace *map_ns, struct uid_gid_map *new_map)
{
	struct uid_gid_extent *extents = extents_of(new_map);
	bool maps_root = false;
	for (u32 i = 0; i < new_map->nr_extents; i++)
		maps_root |= extents[i].lower_first == 0;
	if (!maps_root)
		return true;
	if (map_ns == opener_ns(const_cast<struct file *>(file)))
		return map_ns->parent_could_setfcap;
	return file_ns_capable(file, map_ns->parent, CAP_SETFCAP);
}

bool new_idmap_permitted(const struct file *file, struct user_namespace *ns, int cap_setid, struct uid_gid_map *new_map)
{
	const struct cred *cred = file->f_cred;
	if (cap_setid == CAP_SETUID && !verify_root_map(file, ns, new_map))
		return false;
	// The owner may map its own id alone; a group alone only once the
	// namespace gave up setting groups, so that dropping a group
	// cannot be undone by leaving it.
	if (cred && new_map->nr_extents == 1 && new_map->extent[0].count == 1 && uid_eq(ns->owner, cred->euid)) {
		u32 id = new_map->extent[0].lower_first;
		if (cap_setid == CAP_SETUID && uid_eq(make_kuid(ns->parent, id), cred->euid))
			return true;
		if (cap_setid == CAP_SETGID && !(ns->flags & USERNS_SETGROUPS_ALLOWED) &&
		    gid_eq(make_kgid(ns->parent, id), cred->egid))
			return true;
	}
	if (!cap_valid(cap_setid))
		return true;
	return ns_capable(ns->parent, cap_setid) && file_ns_capable(file, ns->parent, cap_setid);
}

ssize_t map_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *ppos, int cap_setid,
		  struct uid_gid_map *map, struct uid_gid_map *parent_map)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	struct user_namespace *map_ns = seq_ns(seq);
	if (*ppos != 0 || count >= PAGE_SIZE)
		return -EINVAL;
	char *kbuf = static_cast<char *>(memdup_user_nul(buf.cast<const void>(), count));
	if (IS_ERR(kbuf))
		return PTR_ERR(kbuf);

	struct uid_gid_map new_map = {};
	ssize_t ret = -EPERM;
	ovrin::mutex_guard lock(userns_state_mutex);
	do {
		if (map->nr_extents != 0)
			break;
		if (cap_valid(cap_setid) && !file_ns_capable(file, map_ns, CAP_SYS_ADMIN))
			break;

		ret = -EINVAL;
		bool bad = false;
		char *next_line;
		for (char *pos = kbuf; pos; pos = next_line) {
			next_line = strchr(pos, '\n');
			if (next_line) {
				*next_line++ = 0;
				if (!*next_line)
					next_line = nullptr;
			}
			struct uid_gid_extent e;
			if (!parse_line(pos, &e) || e.first == u32(-1) || e.lower_first == u32(-1) ||
			    u32(e.first + e.count) <= e.first || u32(e.lower_first + e.count) <= e.lower_first ||
			    overlaps(&new_map, extents_of(&new_map), e)) {
				bad = true;
				break;
			}
			if (new_map.nr_extents == UID_GID_MAP_MAX_BASE_EXTENTS) {
				auto *fwd = static_cast<struct uid_gid_extent *>(
					kmalloc_array(UID_GID_MAP_MAX_EXTENTS, sizeof(e), GFP_KERNEL));
				if (!fwd) {
					ret = -ENOMEM;
					bad = true;
					break;
				}
				memcpy(fwd, new_map.extent, sizeof new_map.extent);
				new_map.forward = fwd;
				new_map.reverse = nullptr;
			}
			if (new_map.nr_extents < UID_GID_MAP_MAX_BASE_EXTENTS)
				new_map.extent[new_map.nr_extents] = e;
			else
				new_map.forward[new_map.nr_extents] = e;
			new_map.nr_extents++;
			if (new_map.nr_extents == UID_GID_MAP_MAX_EXTENTS && next_line) {
				bad = true;
				break;
			}
		}
		if (bad)
			break;
		if (!new_map.nr_extents)
			break;

		ret = -EPERM;
		if (!new_idmap_permitted(file, map_ns, cap_setid, &new_map))
			break;
		struct uid_gid_extent *extents = extents_of(&new_map);
		for (u32 i = 0; i < new_map.nr_extents; i++) {
			u32 lower = map_id_range_down(parent_map, extents[i].lower_first, extents[i].count);
			if (lower == u32(-1)) {
				bad = true;
				break;
			}
			extents[i].lower_first = lower;
		}
		if (bad)
			break;

		if (new_map.nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
			sort(new_map.forward, new_map.nr_extents, sizeof(struct uid_gid_extent), cmp_first, nullptr);
			auto *rev = static_cast<struct uid_gid_extent *>(kmemdup(
				new_map.forward, UID_GID_MAP_MAX_EXTENTS * sizeof(struct uid_gid_extent), GFP_KERNEL));
			if (!rev) {
				ret = -ENOMEM;
				break;
			}
			new_map.reverse = rev;
			sort(rev, new_map.nr_extents, sizeof(struct uid_gid_extent), cmp_lower, nullptr);
			map->forward = new_map.forward;
			map->reverse = new_map.reverse;
		} else {
			memcpy(map->extent, new_map.extent, new_map.nr_extents * sizeof(struct uid_gid_extent));
		}
		barrier();
		WRITE_ONCE(map->nr_extents, new_map.nr_extents);
		*ppos = loff_t(count);
		ret = ssize_t(count);
	} while (false);

	if (ret < 0 && new_map.nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
		kfree(new_map.forward);
		kfree(new_map.reverse);
	}
	kfree(kbuf);
	return ret;
}

// Only the namespace's own tasks and its parent's may write its maps,
// and never the initial namespace's.
int may_write_map(struct file *file, struct user_namespace **ns)
{
	*ns = seq_ns(static_cast<struct seq_file *>(file->private_data));
	struct user_namespace *file_ns = opener_ns(file);
	if (!(*ns)->parent)
		return -EPERM;
	if (file_ns != *ns && file_ns != (*ns)->parent)
		return -EPERM;
	return 0;
}

} // namespace

extern "C" {

constinit const struct seq_operations proc_uid_seq_operations = {
	.start = uid_m_start,
	.stop = m_stop,
	.next = m_next,
	.show = uid_m_show,
};

constinit const struct seq_operations proc_gid_seq_operations = {
	.start = gid_m_start,
	.stop = m_stop,
	.next = m_next,
	.show = gid_m_show,
};

constinit const struct seq_operations proc_projid_seq_operations = {
	.start = projid_m_start,
	.stop = m_stop,
	.next = m_next,
	.show = projid_m_show,
};

} // extern "C"

extern "C" ssize_t proc_uid_map_write(struct file *file, user_ptr<const char> buf, size_t size, loff_t *ppos)
{
	struct user_namespace *ns;
	if (int err = may_write_map(file, &ns); err)
		return err;
	return map_write(file, buf, size, ppos, CAP_SETUID, &ns->uid_map, &ns->parent->uid_map);
}

extern "C" ssize_t proc_gid_map_write(struct file *file, user_ptr<const char> buf, size_t size, loff_t *ppos)
{
	struct user_namespace *ns;
	if (int err = may_write_map(file, &ns); err)
		return err;
	return map_write(file, buf, size, ppos, CAP_SETGID, &ns->gid_map, &ns->parent->gid_map);
}

extern "C" ssize_t proc_projid_map_write(struct file *file, user_ptr<const char> buf, size_t size, loff_t *ppos)
{
	struct user_namespace *ns;
	if (int err = may_write_map(file, &ns); err)
		return err;
	return map_write(file, buf, size, ppos, -1, &ns->projid_map, &ns->parent->projid_map);
}

extern "C" int proc_setgroups_show(struct seq_file *seq, void *)
{
	struct user_namespace *ns = seq_ns(seq);
	unsigned long flags = READ_ONCE(ns->flags);
	seq_printf(seq, "%s\n", (flags & USERNS_SETGROUPS_ALLOWED) ? "allow" : "deny");
	return 0;
}

extern "C" ssize_t proc_setgroups_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *ppos)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	struct user_namespace *ns = seq_ns(seq);
	char kbuf[8];
	// Only the namespace's administrator decides, as the open checked;
	// a file that reached here without that check changes nothing.
	if (!file_ns_capable(file, ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (*ppos != 0 || count >= sizeof kbuf)
		return -EINVAL;
	if (copy_from_user(kbuf, buf.cast<const void>(), count))
		return -EFAULT;
	kbuf[count] = 0;
	bool setgroups_allowed;
	const char *rest;
	if (!strncmp(kbuf, "allow", 5)) {
		setgroups_allowed = true;
		rest = kbuf + 5;
	} else if (!strncmp(kbuf, "deny", 4)) {
		setgroups_allowed = false;
		rest = kbuf + 4;
	} else {
		return -EINVAL;
	}
	for (; *rest; rest++)
		if (!is_blank(*rest))
			return -EINVAL;

	ovrin::mutex_guard lock(userns_state_mutex);
	if (setgroups_allowed) {
		// A namespace that gave up setting groups never gets it back.
		if (!(ns->flags & USERNS_SETGROUPS_ALLOWED))
			return -EPERM;
	} else {
		// Once the gid map exists, denying would come too late.
		if (ns->gid_map.nr_extents != 0)
			return -EPERM;
		ns->flags &= ~USERNS_SETGROUPS_ALLOWED;
	}
	*ppos = loff_t(count);
	return ssize_t(count);
}
