// Stand-in for the crash-dump information until it is built: CPU 0's
// crash-note buffer exists (aligned so that it never crosses a page), but
// nothing fills it.
#include <ovrin/kexec.h>

namespace {
alignas(256) constinit note_buf_t cpu0_notes;
}

constinit note_buf_t *crash_notes = &cpu0_notes;

// Saving a processor's registers into its note: nothing is written yet.
void crash_save_cpu(struct pt_regs *, int) {}
