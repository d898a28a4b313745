// What the /proc/sys files need of the sysctl registry: finding and
// listing entries while keeping their tables from going away.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sysctl.h>

struct inode;

__BEGIN_DECLS
// The entry of that name in the directory, with its table entered
// (sysctl_head_finish(*phead) leaves it); null when there is none or its
// table is being removed.
struct ctl_table *sysctl_lookup_entry(struct ctl_dir *dir, const char *name, int namelen,
				      struct ctl_table_header **phead);
// The directory's entries in name order, each with its table entered; the
// step leaves the previous entry's table.  Null at the end.
struct ctl_table *sysctl_first_entry(struct ctl_dir *dir, struct ctl_table_header **phead);
struct ctl_table *sysctl_next_entry(struct ctl_table_header **phead, struct ctl_table *entry);
// The directory the "/"-separated path names in the set, or an error
// pointer (-ENOENT, -ENOTDIR).  The caller keeps it alive (a registration
// below it).
struct ctl_dir *sysctl_find_dir(struct ctl_table_set *set, const char *path);
// Binds a new /proc/sys inode to the entry of a table (counted in the
// table's count, listed for invalidation): 0, or -ENOENT once the
// table's removal began.
int sysctl_inode_attach(struct ctl_table_header *head, struct inode *inode, struct ctl_table *entry);
// Eviction's side of it.
void proc_sys_evict_inode(struct inode *inode, struct ctl_table_header *head);
// A link entry followed into the set of the current task: *phead and
// *pentry become the target's (its table entered, the link's left), or an
// error (-ENOENT, -ENOTDIR) with nothing changed.
int sysctl_follow_link(struct ctl_table_header **phead, struct ctl_table **pentry);
// Whether the current task sees the table: it is not being removed and
// its set is the task's.
bool sysctl_is_seen(struct ctl_table_header *head);
// Whether the directory of that header is permanently empty.
bool sysctl_is_empty_dir(struct ctl_table_header *head);
__END_DECLS
