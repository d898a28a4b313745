// What the trace arrays (trace.cpp) and their snapshots
// (trace_snapshot.cpp) share.
#pragma once

#include <ovrin/trace.h>

// Sets every CPU's count of entries the buffer holds.
void set_buffer_entries(struct array_buffer *buf, unsigned long val);
