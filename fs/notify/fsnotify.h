// What the parts of file notification share.
#pragma once

#include <ovrin/compiler.h>

struct kmem_cache;
struct fsnotify_group;

__BEGIN_DECLS
// The connectors that hang a list of marks on an object.
extern struct kmem_cache *fsnotify_mark_connector_cachep;
// Positive when b ranks above a: higher priority first, then the higher
// address, so that equal priorities always come in one order.
int fsnotify_compare_groups(struct fsnotify_group *a, struct fsnotify_group *b);
// Start-up: the connector cache.
int fsnotify_init(void);
__END_DECLS
