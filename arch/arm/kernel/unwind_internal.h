// The unwinder's inner steps, for its own tests (unwind.cpp).
#pragma once

#include <asm/stacktrace.h>

__BEGIN_DECLS
// Executes the entry's unwind instructions on frame (the stack ends at the
// 8 KiB boundary above frame->sp): 0, or -URC_FAILURE.
int unwind_frame_with(struct stackframe *frame, const struct unwind_idx *idx);
// The entry of the function holding addr in the sorted index [start,
// stop) whose entries before origin wrap; null (and the warning) when addr
// lies before the first function.
const struct unwind_idx *unwind_search_index(unsigned long addr, const struct unwind_idx *start,
					     const struct unwind_idx *origin, const struct unwind_idx *stop);
// The first entry whose offset does not wrap.
const struct unwind_idx *unwind_find_origin(const struct unwind_idx *start, const struct unwind_idx *stop);
__END_DECLS
