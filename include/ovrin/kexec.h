// The crash kernel: what the panic and oops paths ask of it.
#pragma once

#include <asm/kexec.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct page;
struct pt_regs;

// The list of a new kernel's pages: words whose low bits say what the rest
// is.
typedef unsigned long kimage_entry_t;
#define IND_DESTINATION 0x1 // the next pages go here
#define IND_INDIRECTION 0x2 // go on reading at this page
#define IND_DONE 0x4
#define IND_SOURCE 0x8 // copy this page to the destination

#define KEXEC_SEGMENT_MAX 16

// One piece of the new kernel: a user buffer for physical memory.
struct kexec_segment {
	user_ptr<void> buf;
	size_t bufsz;
	unsigned long mem;
	size_t memsz;
};

// A new kernel as the kexec core built it (the core is not built yet:
// the fields the processor layer reads).
struct kimage {
	kimage_entry_t head;
	unsigned long start;
	struct page *control_code_page;
	unsigned long nr_segments;
	struct kexec_segment segment[KEXEC_SEGMENT_MAX];
	struct kimage_arch arch;
};

// A CPU's crash notes: its registers as ELF notes, 180 bytes.
typedef u32 note_buf_t[45];

__BEGIN_DECLS
// The crash-note buffer of each CPU (one here).
extern note_buf_t *crash_notes;
// Whether a crash kernel is loaded and would take over.
bool kexec_crash_loaded(void);
// Enters the crash kernel with the state of regs, if one is loaded.
void __crash_kexec(struct pt_regs *regs);
// Starts the loaded kexec image: its error when none is loaded.
int kernel_kexec(void);
// Stops the other processors before a crash dump.
void crash_smp_send_stop(void);
// Keeps this processor's registers for the dump.
void crash_save_cpu(struct pt_regs *regs, int cpu);

// The processor's side of kexec: checks of a loaded image, the hand-over
// to it, and the shut-down before a crash kernel.
int machine_kexec_prepare(struct kimage *image);
void machine_kexec_cleanup(struct kimage *image);
void arch_crash_save_vmcoreinfo(void);
__noreturn void machine_kexec(struct kimage *image);
void machine_crash_shutdown(struct pt_regs *regs);
__END_DECLS
