// The range-remapping stand-in's test hooks (see remap_range.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct file;

__BEGIN_DECLS
struct stub_remap_record {
	// What the next clones answer (bytes cloned or an errno; 0 means
	// the stand-in's own answer, -EOPNOTSUPP) and what the last one asked.
	loff_t clone_result;
	unsigned clones;
	loff_t last_len;
	// What deduplication answers for the whole request (0: each
	// destination gets src_length bytes deduplicated), and the entry
	// count of the last request.
	int dedupe_result;
	unsigned dedupes;
	unsigned last_dest_count;
};
extern struct stub_remap_record stub_remap;

__END_DECLS
