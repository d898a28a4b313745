// What the /proc/sys files need of the sysctl registry: finding and
// listing entries while keeping their tables from going away.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sysctl.h>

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
__END_DECLS
