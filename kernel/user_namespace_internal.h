// The id-map machinery shared by the namespace record and the map files.
#pragma once

#include <ovrin/cred.h>
#include <ovrin/mutex.h>

__BEGIN_DECLS
// Serialises map writes and the setgroups switch.
extern struct mutex userns_state_mutex;
// The kernel id of [id, id + count) inside the map, or (u32)-1 unless one
// range holds all of it.
u32 map_id_range_down(const struct uid_gid_map *map, u32 id, u32 count);
// The id inside the map of a kernel id, or (u32)-1.
u32 map_id_up(const struct uid_gid_map *map, u32 id);
// The extent of a sorted array (by first, or by lower_first) holding the
// whole range, or null.
const struct uid_gid_extent *map_find(const struct uid_gid_extent *sorted, u32 n, u32 id, u32 count, bool by_lower);
__END_DECLS
