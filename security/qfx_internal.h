// The framework's start-up steps, open to the unit tests: ordering the
// module descriptors under the boot options and sizing their blobs.
#pragma once

#include <ovrin/qfx_hooks.h>

// What start-up decides from the boot options, and the modules it ordered.
struct qfx_boot {
	const char *chosen_major;  // "security="
	const char *chosen_order;  // "qfx="
	bool debug;		   // "qfx.debug"
	struct qfx_info **ordered; // room for every descriptor and a null
	int last;
	struct qfx_info *exclusive;
	struct qfx_blob_sizes *totals;
};

__BEGIN_DECLS
// Orders the descriptors [begin, end) into boot->ordered (the order text is
// qfx= when given, else the built-in one), disabling those left out, then
// prepares them: enabling, exclusivity and blob offsets.  0 or -ENOMEM.
int qfx_order_and_prepare(struct qfx_info *begin, struct qfx_info *end, struct qfx_boot *boot);
// Whether a module ended up enabled.
bool qfx_is_enabled(const struct qfx_info *qfx);
__END_DECLS

struct kmem_cache;
__BEGIN_DECLS
// The file blobs' cache (none while no module keeps a file blob).
extern struct kmem_cache *qfx_file_cache;
// The inode blobs' cache (none while no module keeps an inode blob).
extern struct kmem_cache *qfx_inode_cache;
__END_DECLS
