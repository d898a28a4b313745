// The output-type registry's own state, for its tests.
#pragma once

namespace ovrin::trace_output {
// Dynamic type numbers handed out so far, counted from the first dynamic
// one (so that zero, the bss's value, is the start).
extern int next_event_offset;
} // namespace ovrin::trace_output
