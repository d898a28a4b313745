// What the parts of file notification share.
#pragma once

#include <ovrin/compiler.h>

struct kmem_cache;

__BEGIN_DECLS
// The connectors that hang a list of marks on an object.
extern struct kmem_cache *fsnotify_mark_connector_cachep;
__END_DECLS
