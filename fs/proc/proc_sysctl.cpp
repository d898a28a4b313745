// The sysctl registry: registered tables become entries of one tree of
// directories (shared between registrations of the same path), ordered by
// name.  It checks every table before linking it, refuses duplicate names,
// keeps a per-namespace set's entries reachable from the common tree
// through link entries, and removes a table only after every caller that
// entered it has left.
#include "sysctl_internal.h"
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

namespace {

// Guards every tree and every header's used, count, nreg and
// unregistering.  Nothing sleeps or allocates under it.
DEFINE_SPINLOCK(sysctl_lock);

constinit struct ctl_table root_table[] = {
	{.procname = "", .mode = S_IFDIR | S_IRUGO | S_IXUGO},
	{},
};

} // namespace

extern "C" {

constinit const int sysctl_vals[10] = {-1, 0, 1, 2, 4, 100, 200, 1000, 3000, 0x7fffffff};

constinit struct ctl_table sysctl_mount_point[] = {{}};

constinit struct ctl_table_root sysctl_table_root = {
	.default_set =
		{
			.dir =
				{
					.header = {{{root_table, 0, 1, 1}},
						   nullptr,
						   root_table,
						   &sysctl_table_root,
						   &sysctl_table_root.default_set,
						   nullptr,
						   nullptr,
						   {}},
				},
		},
};

} // extern "C"

namespace {

constexpr umode_t DIR_MODE = S_IFDIR | S_IRUGO | S_IXUGO;

struct ctl_table_set *root_set()
{
	return &sysctl_table_root.default_set;
}

struct ctl_table *entries_end(struct ctl_table *table)
{
	while (table->procname)
		table++;
	return table;
}

int nr_entries(struct ctl_table *table)
{
	return int(entries_end(table) - table);
}

// Unsigned bytes of the common length first, then the shorter name first.
int namecmp(const char *name1, int len1, const char *name2, int len2)
{
	int cmp = memcmp(name1, name2, size_t(len1 < len2 ? len1 : len2));
	if (cmp == 0)
		cmp = len1 - len2;
	return cmp;
}

bool is_empty_dir(struct ctl_table_header *head)
{
	return head->ctl_table[0].child == sysctl_mount_point;
}

void set_empty_dir(struct ctl_dir *dir)
{
	dir->header.ctl_table[0].child = sysctl_mount_point;
}

void clear_empty_dir(struct ctl_dir *dir)
{
	dir->header.ctl_table[0].child = nullptr;
}

struct ctl_table *node_entry(struct ctl_node *node)
{
	struct ctl_table_header *head = node->header;
	return &head->ctl_table[node - head->node];
}

// Under sysctl_lock.
struct ctl_table *find_entry(struct ctl_table_header **phead, struct ctl_dir *dir, const char *name, int namelen)
{
	struct rb_node *node = dir->root.rb_node;
	while (node) {
		struct ctl_node *ctl_node = rb_entry(node, struct ctl_node, node);
		struct ctl_table *entry = node_entry(ctl_node);
		int cmp = namecmp(name, namelen, entry->procname, int(strlen(entry->procname)));
		if (cmp < 0) {
			node = node->rb_left;
		} else if (cmp > 0) {
			node = node->rb_right;
		} else {
			*phead = ctl_node->header;
			return entry;
		}
	}
	return nullptr;
}

// The directory's path from the root, each name followed by "/" (the
// root's name is empty), cut to fit.
void dir_path(struct ctl_dir *dir, char *buf, size_t size)
{
	if (dir->header.parent) {
		dir_path(dir->header.parent, buf, size);
	} else {
		buf[0] = 0;
	}
	size_t len = strlen(buf);
	if (len < size)
		snprintf(buf + len, size - len, "%s/", dir->header.ctl_table[0].procname);
}

// Under sysctl_lock.
int insert_entry(struct ctl_table_header *head, struct ctl_table *entry)
{
	struct ctl_node *node = &head->node[entry - head->ctl_table];
	struct rb_node **p = &head->parent->root.rb_node, *parent = nullptr;
	const char *name = entry->procname;
	int namelen = int(strlen(name));
	while (*p) {
		struct ctl_node *parent_node = rb_entry(*p, struct ctl_node, node);
		struct ctl_table *parent_entry = node_entry(parent_node);
		int cmp = namecmp(name, namelen, parent_entry->procname, int(strlen(parent_entry->procname)));
		parent = *p;
		if (cmp < 0) {
			p = &(*p)->rb_left;
		} else if (cmp > 0) {
			p = &(*p)->rb_right;
		} else {
			char path[128];
			dir_path(head->parent, path, sizeof path);
			pr_err("sysctl duplicate entry: %s%s\n", path, entry->procname);
			return -EEXIST;
		}
	}
	rb_link_node(&node->node, parent, p);
	rb_insert_color(&node->node, &head->parent->root);
	return 0;
}

void erase_entry(struct ctl_table_header *head, struct ctl_table *entry)
{
	struct rb_node *node = &head->node[entry - head->ctl_table].node;
	rb_erase(node, &head->parent->root);
}

void init_header(struct ctl_table_header *head, struct ctl_table_root *root, struct ctl_table_set *set,
		 struct ctl_node *node, struct ctl_table *table)
{
	head->ctl_table = table;
	head->ctl_table_arg = table;
	head->used = 0;
	head->count = 1;
	head->nreg = 1;
	head->unregistering = nullptr;
	head->root = root;
	head->set = set;
	head->parent = nullptr;
	head->node = node;
	INIT_HLIST_HEAD(&head->inodes);
	if (node) {
		for (struct ctl_table *entry = table; entry->procname; entry++, node++)
			node->header = head;
	}
}

void erase_header(struct ctl_table_header *head)
{
	for (struct ctl_table *entry = head->ctl_table; entry->procname; entry++)
		erase_entry(head, entry);
}

// Under sysctl_lock: takes a user unless removal began.
bool use_table(struct ctl_table_header *p)
{
	if (unlikely(p->unregistering))
		return false;
	p->used++;
	return true;
}

void unuse_table(struct ctl_table_header *p)
{
	if (!--p->used && unlikely(p->unregistering))
		complete(p->unregistering);
}

// Entered with sysctl_lock held; drops it while it waits.
void start_unregistering(struct ctl_table_header *p)
{
	if (unlikely(p->used)) {
		struct completion wait;
		init_completion(&wait);
		p->unregistering = &wait;
		spin_unlock(&sysctl_lock);
		wait_for_completion(&wait);
	} else {
		// Anything non-null: nobody may enter from now on.
		p->unregistering = static_cast<struct completion *>(ERR_PTR(-EINVAL));
		spin_unlock(&sysctl_lock);
	}
	// No path walk may find the table's /proc/sys entries again.
	proc_invalidate_siblings_dcache(&p->inodes, &sysctl_lock);
	spin_lock(&sysctl_lock);
	erase_header(p);
}

struct ctl_dir *find_subdir(struct ctl_dir *dir, const char *name, int namelen)
{
	struct ctl_table_header *head;
	struct ctl_table *entry = find_entry(&head, dir, name, namelen);
	if (!entry)
		return static_cast<struct ctl_dir *>(ERR_PTR(-ENOENT));
	if (!S_ISDIR(entry->mode))
		return static_cast<struct ctl_dir *>(ERR_PTR(-ENOTDIR));
	return container_of(head, struct ctl_dir, header);
}

// The same directory in another set, by name from the root.
struct ctl_dir *xlate_dir(struct ctl_table_set *set, struct ctl_dir *dir)
{
	if (!dir->header.parent)
		return &set->dir;
	struct ctl_dir *parent = xlate_dir(set, dir->header.parent);
	if (IS_ERR(parent))
		return parent;
	const char *procname = dir->header.ctl_table[0].procname;
	return find_subdir(parent, procname, int(strlen(procname)));
}

bool link_matches(struct ctl_table *link, struct ctl_table *entry, struct ctl_table_root *link_root)
{
	return (S_ISDIR(link->mode) && S_ISDIR(entry->mode)) || (S_ISLNK(link->mode) && link->data == link_root);
}

void drop_sysctl_table(struct ctl_table_header *header);

// Under sysctl_lock.
void put_links(struct ctl_table_header *header)
{
	struct ctl_table_set *set = header->set;
	struct ctl_table_root *root = header->root;
	if (set == root_set())
		return;
	struct ctl_dir *core_parent = xlate_dir(root_set(), header->parent);
	if (IS_ERR(core_parent))
		return;
	for (struct ctl_table *entry = header->ctl_table; entry->procname; entry++) {
		struct ctl_table_header *link_head;
		const char *name = entry->procname;
		struct ctl_table *link = find_entry(&link_head, core_parent, name, int(strlen(name)));
		if (link && link_matches(link, entry, root)) {
			drop_sysctl_table(link_head);
		} else {
			char path[128];
			dir_path(core_parent, path, sizeof path);
			pr_err("sysctl link missing during unregister: %s%s\n", path, name);
		}
	}
}

// Under sysctl_lock.
void drop_sysctl_table(struct ctl_table_header *header)
{
	struct ctl_dir *parent = header->parent;
	if (--header->nreg)
		return;
	if (parent) {
		put_links(header);
		start_unregistering(header);
	}
	if (!--header->count)
		kfree_rcu(header, rcu);
	if (parent)
		drop_sysctl_table(&parent->header);
}

// A links header for the table's entries, to go into dir of the common
// tree, each link leading to link_root.
struct ctl_table_header *new_links(struct ctl_dir *dir, struct ctl_table *table, struct ctl_table_root *link_root)
{
	int nr = nr_entries(table);
	size_t name_bytes = 0;
	for (struct ctl_table *entry = table; entry->procname; entry++)
		name_bytes += strlen(entry->procname) + 1;
	size_t size = sizeof(struct ctl_table_header) + sizeof(struct ctl_node) * size_t(nr) +
		      sizeof(struct ctl_table) * size_t(nr + 1) + name_bytes;
	auto *links = static_cast<struct ctl_table_header *>(kzalloc(size, GFP_KERNEL));
	if (!links)
		return nullptr;
	auto *node = reinterpret_cast<struct ctl_node *>(links + 1);
	auto *link_table = reinterpret_cast<struct ctl_table *>(node + nr);
	char *link_name = reinterpret_cast<char *>(link_table + nr + 1);
	struct ctl_table *link = link_table;
	for (struct ctl_table *entry = table; entry->procname; entry++, link++) {
		size_t len = strlen(entry->procname) + 1;
		memcpy(link_name, entry->procname, len);
		link->procname = link_name;
		link->mode = S_IFLNK | S_IRWXUGO;
		link->data = link_root;
		link_name += len;
	}
	init_header(links, dir->header.root, dir->header.set, node, link_table);
	links->nreg = nr;
	return links;
}

// Under sysctl_lock: whether every entry already has its link (or
// directory) in dir; if so each of those is held once more.
bool get_links(struct ctl_dir *dir, struct ctl_table *table, struct ctl_table_root *link_root)
{
	struct ctl_table_header *head;
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		const char *name = entry->procname;
		struct ctl_table *link = find_entry(&head, dir, name, int(strlen(name)));
		if (!link || !link_matches(link, entry, link_root))
			return false;
	}
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		const char *name = entry->procname;
		find_entry(&head, dir, name, int(strlen(name)));
		head->nreg++;
	}
	return true;
}

int insert_header(struct ctl_dir *dir, struct ctl_table_header *header);

// Under sysctl_lock, which it drops to allocate.
int insert_links(struct ctl_table_header *head)
{
	if (head->set == root_set())
		return 0;
	struct ctl_dir *core_parent = xlate_dir(root_set(), head->parent);
	if (IS_ERR(core_parent))
		return 0;
	if (get_links(core_parent, head->ctl_table, head->root))
		return 0;
	core_parent->header.nreg++;
	spin_unlock(&sysctl_lock);
	struct ctl_table_header *links = new_links(core_parent, head->ctl_table, head->root);
	spin_lock(&sysctl_lock);
	int err = -ENOMEM;
	if (links) {
		err = 0;
		if (get_links(core_parent, head->ctl_table, head->root)) {
			kfree(links);
		} else {
			err = insert_header(core_parent, links);
			if (err)
				kfree(links);
		}
	}
	drop_sysctl_table(&core_parent->header);
	return err;
}

// Under sysctl_lock.
int insert_header(struct ctl_dir *dir, struct ctl_table_header *header)
{
	if (is_empty_dir(&dir->header))
		return -EROFS;
	if (header->ctl_table == sysctl_mount_point) {
		if (!RB_EMPTY_ROOT(&dir->root))
			return -EINVAL;
		set_empty_dir(dir);
	}
	dir->header.nreg++;
	header->parent = dir;
	int err = insert_links(header);
	if (err)
		goto fail_links;
	for (struct ctl_table *entry = header->ctl_table; entry->procname; entry++) {
		err = insert_entry(header, entry);
		if (err) {
			// Undo the entries inserted so far.
			for (struct ctl_table *done = header->ctl_table; done != entry; done++)
				erase_entry(header, done);
			put_links(header);
			goto fail_links;
		}
	}
	return 0;
fail_links:
	if (header->ctl_table == sysctl_mount_point)
		clear_empty_dir(dir);
	header->parent = nullptr;
	drop_sysctl_table(&dir->header);
	return err;
}

struct ctl_dir *new_dir(struct ctl_table_set *set, const char *name, int namelen)
{
	size_t size =
		sizeof(struct ctl_dir) + sizeof(struct ctl_node) + sizeof(struct ctl_table) * 2 + size_t(namelen) + 1;
	auto *new_dir = static_cast<struct ctl_dir *>(kzalloc(size, GFP_KERNEL));
	if (!new_dir)
		return nullptr;
	auto *node = reinterpret_cast<struct ctl_node *>(new_dir + 1);
	auto *table = reinterpret_cast<struct ctl_table *>(node + 1);
	char *new_name = reinterpret_cast<char *>(table + 2);
	memcpy(new_name, name, size_t(namelen));
	table[0].procname = new_name;
	table[0].mode = DIR_MODE;
	init_header(&new_dir->header, set->dir.header.root, set, node, table);
	return new_dir;
}

// Under sysctl_lock, which it may drop to allocate: the subdirectory of
// that name, created when missing, held once (nreg); the hold on dir is
// given up in every case.
struct ctl_dir *get_subdir(struct ctl_dir *dir, const char *name, int namelen)
{
	struct ctl_table_set *set = dir->header.set;
	struct ctl_dir *subdir = find_subdir(dir, name, namelen);
	struct ctl_dir *made = nullptr;
	if (!IS_ERR(subdir))
		goto found;
	if (PTR_ERR(subdir) != -ENOENT)
		goto failed;
	spin_unlock(&sysctl_lock);
	made = new_dir(set, name, namelen);
	spin_lock(&sysctl_lock);
	subdir = static_cast<struct ctl_dir *>(ERR_PTR(-ENOMEM));
	if (!made)
		goto failed;
	// Another registration may have made it meanwhile.
	subdir = find_subdir(dir, name, namelen);
	if (!IS_ERR(subdir))
		goto found;
	if (PTR_ERR(subdir) != -ENOENT)
		goto failed;
	{
		int err = insert_header(dir, &made->header);
		subdir = static_cast<struct ctl_dir *>(ERR_PTR(err));
		if (err)
			goto failed;
		subdir = made;
	}
found:
	subdir->header.nreg++;
failed:
	if (IS_ERR(subdir)) {
		char path[128];
		dir_path(dir, path, sizeof path);
		pr_err("sysctl could not get directory: %s%*.*s %ld\n", path, namelen, namelen, name, PTR_ERR(subdir));
	}
	drop_sysctl_table(&dir->header);
	// The new directory's own registration: in the tree it lives on
	// through the holds of what is below it; out of it (lost the race,
	// failed) it goes.
	if (made)
		drop_sysctl_table(&made->header);
	return subdir;
}

__printf(3, 4) int sysctl_err(const char *path, struct ctl_table *table, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;
	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	pr_err("sysctl table check failed: %s/%s %pV\n", path, table->procname, &vaf);
	va_end(args);
	return -EINVAL;
}

bool is_checked_handler(proc_handler_fn *h)
{
	return h && (h == proc_dostring || h == proc_dointvec || h == proc_douintvec || h == proc_douintvec_minmax ||
		     h == proc_dointvec_minmax || h == proc_dou8vec_minmax || h == proc_dointvec_jiffies ||
		     h == proc_dointvec_userhz_jiffies || h == proc_dointvec_ms_jiffies ||
		     h == proc_doulongvec_minmax || h == proc_doulongvec_ms_jiffies_minmax);
}

// Every failing rule of every entry is reported before the table is
// refused.
int sysctl_check_table(const char *path, struct ctl_table *table)
{
	int err = 0;
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		if (entry->child)
			err |= sysctl_err(path, entry, "Not a file");
		proc_handler_fn *h = entry->proc_handler;
		if (is_checked_handler(h)) {
			if (!entry->data)
				err |= sysctl_err(path, entry, "No data");
			if (!entry->maxlen)
				err |= sysctl_err(path, entry, "No maxlen");
			else if (entry->data && (((h == proc_douintvec || h == proc_douintvec_minmax) &&
						  entry->maxlen != sizeof(unsigned int)) ||
						 (h == proc_dou8vec_minmax && entry->maxlen != sizeof(u8))))
				err |= sysctl_err(path, entry, "array not allowed");
		}
		if (!h)
			err |= sysctl_err(path, entry, "No proc_handler");
		if ((entry->mode & (S_IRUGO | S_IWUGO)) != entry->mode)
			err |= sysctl_err(path, entry, "bogus .mode 0%o", entry->mode);
	}
	return err ? -EINVAL : 0;
}

// Appends "name/" at pos; null when it does not fit in PATH_MAX with the
// terminator.
char *append_path(const char *path, char *pos, const char *name)
{
	size_t namelen = strlen(name);
	if (size_t(pos - path) + namelen + 2 > PATH_MAX)
		return nullptr;
	memcpy(pos, name, namelen);
	pos[namelen] = '/';
	pos[namelen + 1] = '\0';
	return pos + namelen + 1;
}

// The leaf headers a nested table needs.
int count_subheaders(struct ctl_table *table)
{
	if (!table || !table->procname)
		return 1;
	int nr = 0;
	bool has_files = false;
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		if (entry->child)
			nr += count_subheaders(entry->child);
		else
			has_files = true;
	}
	return nr + has_files;
}

int register_leaf_sysctl_tables(char *path, char *pos, struct ctl_table_header ***subheader, struct ctl_table_set *set,
				struct ctl_table *table)
{
	int nr_files = 0, nr_dirs = 0;
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		if (entry->child)
			nr_dirs++;
		else
			nr_files++;
	}
	struct ctl_table *files = table, *copy = nullptr;
	if (nr_dirs && nr_files) {
		// The files of a level that also has directories go into a
		// table of their own.
		copy = static_cast<struct ctl_table *>(kcalloc(size_t(nr_files + 1), sizeof(*copy), GFP_KERNEL));
		if (!copy)
			return -ENOMEM;
		struct ctl_table *out = copy;
		for (struct ctl_table *entry = table; entry->procname; entry++) {
			if (!entry->child)
				*out++ = *entry;
		}
		files = copy;
	}
	if (nr_files || !nr_dirs) {
		struct ctl_table_header *header = __register_sysctl_table(set, path, files);
		if (!header) {
			kfree(copy);
			return -ENOMEM;
		}
		header->ctl_table_arg = copy;
		**subheader = header;
		(*subheader)++;
	}
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		if (!entry->child)
			continue;
		char *child_pos = append_path(path, pos, entry->procname);
		if (!child_pos)
			return -ENAMETOOLONG;
		int err = register_leaf_sysctl_tables(path, child_pos, subheader, set, entry->child);
		pos[0] = '\0';
		if (err)
			return err;
	}
	return 0;
}

// The next component of a "/"-separated path at *name (empty ones
// skipped): false at the end.
bool next_component(const char **name, int *namelen)
{
	const char *p = *name;
	while (*p == '/')
		p++;
	*name = p;
	if (!*p)
		return false;
	const char *next = strchr(p, '/');
	*namelen = next ? int(next - p) : int(strlen(p));
	return true;
}

struct ctl_table_header **subheaders_of(struct ctl_table_header *header)
{
	return reinterpret_cast<struct ctl_table_header **>(header + 1);
}

void drop_sysctl_table_locked(struct ctl_table_header *header)
{
	ovrin::spin_lock_guard lock(sysctl_lock);
	drop_sysctl_table(header);
}

} // namespace

extern "C" {

struct ctl_table_header *__register_sysctl_table(struct ctl_table_set *set, const char *path, struct ctl_table *table)
{
	struct ctl_table_root *root = set->dir.header.root;
	int nr = nr_entries(table);
	struct ctl_table_header *header = static_cast<struct ctl_table_header *>(
		kzalloc(sizeof(*header) + sizeof(struct ctl_node) * size_t(nr), GFP_KERNEL));
	if (!header)
		return nullptr;
	init_header(header, root, set, reinterpret_cast<struct ctl_node *>(header + 1), table);
	if (sysctl_check_table(path, table))
		goto fail;

	spin_lock(&sysctl_lock);
	{
		struct ctl_dir *dir = &set->dir;
		dir->header.nreg++;
		// Walk the path, holding each directory on the way down.
		const char *name = path;
		int namelen;
		while (next_component(&name, &namelen)) {
			dir = get_subdir(dir, name, namelen);
			if (IS_ERR(dir))
				goto fail_unlock;
			name += namelen;
		}
		if (insert_header(dir, header)) {
			drop_sysctl_table(&dir->header);
			goto fail_unlock;
		}
		drop_sysctl_table(&dir->header);
	}
	spin_unlock(&sysctl_lock);
	return header;

fail_unlock:
	spin_unlock(&sysctl_lock);
fail:
	kfree(header);
	dump_stack();
	return nullptr;
}

struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table)
{
	return __register_sysctl_table(root_set(), path, table);
}

void __register_sysctl_init(const char *path, struct ctl_table *table, const char *table_name)
{
	if (unlikely(!register_sysctl(path, table)))
		pr_err("failed when register_sysctl %s to %s\n", table_name, path);
}

struct ctl_table_header *__register_sysctl_paths(struct ctl_table_set *set, const struct ctl_path *path,
						 struct ctl_table *table)
{
	struct ctl_table *ctl_table_arg = table;
	int nr_subheaders = count_subheaders(table);
	struct ctl_table_header *header = nullptr;
	char *new_path = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	if (!new_path)
		return nullptr;
	new_path[0] = '\0';
	char *pos = new_path;
	for (const struct ctl_path *component = path; component->procname; component++) {
		pos = append_path(new_path, pos, component->procname);
		if (!pos)
			goto out;
	}
	// A level of one directory entry is a path component.
	while (table->procname && table->child && !table[1].procname) {
		pos = append_path(new_path, pos, table->procname);
		if (!pos)
			goto out;
		table = table->child;
	}
	if (nr_subheaders == 1) {
		header = __register_sysctl_table(set, new_path, table);
		if (header)
			header->ctl_table_arg = ctl_table_arg;
	} else {
		header = static_cast<struct ctl_table_header *>(kzalloc(
			sizeof(*header) + sizeof(struct ctl_table_header *) * size_t(nr_subheaders), GFP_KERNEL));
		if (!header)
			goto out;
		struct ctl_table_header **subheaders = subheaders_of(header);
		struct ctl_table_header **subh = subheaders;
		header->ctl_table_arg = ctl_table_arg;
		if (register_leaf_sysctl_tables(new_path, pos, &subh, set, table)) {
			// Undo, newest first.
			while (subh > subheaders) {
				struct ctl_table_header *sub = *--subh;
				struct ctl_table *copy = sub->ctl_table_arg;
				unregister_sysctl_table(sub);
				kfree(copy);
			}
			kfree(header);
			header = nullptr;
		}
	}
out:
	kfree(new_path);
	return header;
}

struct ctl_table_header *register_sysctl_paths(const struct ctl_path *path, struct ctl_table *table)
{
	return __register_sysctl_paths(root_set(), path, table);
}

struct ctl_table_header *register_sysctl_table(struct ctl_table *table)
{
	static const struct ctl_path null_path[] = {{}};
	return register_sysctl_paths(null_path, table);
}

void unregister_sysctl_table(struct ctl_table_header *header)
{
	if (!header)
		return;
	int nr_subheaders = count_subheaders(header->ctl_table_arg);
	if (unlikely(nr_subheaders > 1)) {
		struct ctl_table_header **subheaders = subheaders_of(header);
		for (int i = nr_subheaders - 1; i >= 0; i--) {
			struct ctl_table_header *sub = subheaders[i];
			struct ctl_table *copy = sub->ctl_table_arg;
			unregister_sysctl_table(sub);
			kfree(copy);
		}
		kfree(header);
		return;
	}
	drop_sysctl_table_locked(header);
}

void setup_sysctl_set(struct ctl_table_set *set, struct ctl_table_root *root, int (*is_seen)(struct ctl_table_set *))
{
	memset(set, 0, sizeof(*set));
	set->is_seen = is_seen;
	init_header(&set->dir.header, root, set, nullptr, root_table);
}

void retire_sysctl_set(struct ctl_table_set *set)
{
	WARN_ON(!RB_EMPTY_ROOT(&set->dir.root));
}

struct ctl_table_header *sysctl_head_grab(struct ctl_table_header *head)
{
	BUG_ON(!head);
	ovrin::spin_lock_guard lock(sysctl_lock);
	if (!use_table(head))
		return static_cast<struct ctl_table_header *>(ERR_PTR(-ENOENT));
	return head;
}

void sysctl_head_finish(struct ctl_table_header *head)
{
	if (!head)
		return;
	ovrin::spin_lock_guard lock(sysctl_lock);
	unuse_table(head);
}

struct ctl_table *sysctl_lookup_entry(struct ctl_dir *dir, const char *name, int namelen,
				      struct ctl_table_header **phead)
{
	struct ctl_table_header *head;
	ovrin::spin_lock_guard lock(sysctl_lock);
	struct ctl_table *entry = find_entry(&head, dir, name, namelen);
	if (entry && use_table(head))
		*phead = head;
	else
		entry = nullptr;
	return entry;
}

namespace {

// Under sysctl_lock: from node on, the first entry whose table can be
// entered.
struct ctl_table *first_usable_entry(struct rb_node *node, struct ctl_table_header **phead)
{
	for (; node; node = rb_next(node)) {
		struct ctl_node *ctl_node = rb_entry(node, struct ctl_node, node);
		if (use_table(ctl_node->header)) {
			*phead = ctl_node->header;
			return node_entry(ctl_node);
		}
	}
	*phead = nullptr;
	return nullptr;
}

} // namespace

struct ctl_table *sysctl_first_entry(struct ctl_dir *dir, struct ctl_table_header **phead)
{
	ovrin::spin_lock_guard lock(sysctl_lock);
	return first_usable_entry(rb_first(&dir->root), phead);
}

struct ctl_table *sysctl_next_entry(struct ctl_table_header **phead, struct ctl_table *entry)
{
	struct ctl_table_header *head = *phead;
	struct ctl_node *ctl_node = &head->node[entry - head->ctl_table];
	ovrin::spin_lock_guard lock(sysctl_lock);
	// Still entered, so the node is still in the tree.
	struct ctl_table *next = first_usable_entry(rb_next(&ctl_node->node), phead);
	unuse_table(head);
	return next;
}

int sysctl_inode_attach(struct ctl_table_header *head, struct inode *inode, struct ctl_table *entry)
{
	struct proc_inode *ei = PROC_I(inode);
	ovrin::spin_lock_guard lock(sysctl_lock);
	if (unlikely(head->unregistering))
		return -ENOENT;
	ei->sysctl = head;
	ei->sysctl_entry = entry;
	hlist_add_head(&ei->sibling_inodes, &head->inodes);
	head->count++;
	return 0;
}

void proc_sys_evict_inode(struct inode *inode, struct ctl_table_header *head)
{
	ovrin::spin_lock_guard lock(sysctl_lock);
	hlist_del_init(&PROC_I(inode)->sibling_inodes);
	if (!--head->count)
		kfree_rcu(head, rcu);
}

int sysctl_follow_link(struct ctl_table_header **phead, struct ctl_table **pentry)
{
	ovrin::spin_lock_guard lock(sysctl_lock);
	auto *root = static_cast<struct ctl_table_root *>((*pentry)->data);
	struct ctl_table_set *set = root->lookup ? root->lookup(root) : nullptr;
	if (!set)
		set = &root->default_set;
	struct ctl_dir *dir = xlate_dir(set, (*phead)->parent);
	if (IS_ERR(dir))
		return int(PTR_ERR(dir));
	const char *procname = (*pentry)->procname;
	struct ctl_table_header *head = nullptr;
	struct ctl_table *entry = find_entry(&head, dir, procname, int(strlen(procname)));
	if (!entry || !use_table(head))
		return -ENOENT;
	unuse_table(*phead);
	*phead = head;
	*pentry = entry;
	return 0;
}

bool sysctl_is_seen(struct ctl_table_header *head)
{
	struct ctl_table_set *set = head->set;
	ovrin::spin_lock_guard lock(sysctl_lock);
	if (head->unregistering)
		return false;
	return !set->is_seen || set->is_seen(set);
}

bool sysctl_is_empty_dir(struct ctl_table_header *head)
{
	return is_empty_dir(head);
}

struct ctl_dir *sysctl_find_dir(struct ctl_table_set *set, const char *path)
{
	ovrin::spin_lock_guard lock(sysctl_lock);
	struct ctl_dir *dir = &set->dir;
	const char *name = path;
	int namelen;
	while (next_component(&name, &namelen)) {
		dir = find_subdir(dir, name, namelen);
		if (IS_ERR(dir))
			return dir;
		name += namelen;
	}
	return dir;
}

} // extern "C"
