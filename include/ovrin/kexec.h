// kexec and the crash kernel: loaded images with their page lists, the
// crash region reserved at start-up, the crash notes and VMCOREINFO.
#pragma once

#include <asm/kexec.h>
#include <ovrin/compiler.h>
#include <ovrin/ioport.h>
#include <ovrin/list.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/kexec.h>

struct page;
struct pt_regs;
struct task_struct;

// The list of a new kernel's pages: words whose low bits say what the rest
// is.
typedef unsigned long kimage_entry_t;
#define IND_DESTINATION 0x1 // the next pages go here
#define IND_INDIRECTION 0x2 // go on reading at this page
#define IND_DONE 0x4
#define IND_SOURCE 0x8 // copy this page to the destination

// The flags kexec_load knows besides the architecture.
#define KEXEC_FLAGS KEXEC_ON_CRASH
#define KEXEC_TYPE_DEFAULT 0
#define KEXEC_TYPE_CRASH 1

// One piece of the new kernel: a user buffer for physical memory (the
// record user space passes, 16 bytes).
struct kexec_segment {
	user_ptr<void> buf;
	size_t bufsz;
	unsigned long mem;
	size_t memsz;
};
static_assert(sizeof(struct kexec_segment) == 16, "16-byte segments");

// A loaded image.
struct kimage {
	kimage_entry_t head;	    // the page list's first word
	kimage_entry_t *entry;	    // its next free slot
	kimage_entry_t *last_entry; // the link slot of the current list page
	unsigned long start;	    // entry point (physical)
	struct page *control_code_page;
	struct page *swap_page;
	void *vmcoreinfo_data_copy; // crash images: the safe copy's mapping
	unsigned long nr_segments;
	struct kexec_segment segment[KEXEC_SEGMENT_MAX];
	struct list_head control_pages;
	struct list_head dest_pages;	 // pages sitting at a destination, kept for it
	struct list_head unusable_pages; // pages above the source limit
	unsigned long control_page;	 // crash images: the next control page candidate
	unsigned int type : 1;
	unsigned int preserve_context : 1;
	unsigned int file_mode : 1;
	struct kimage_arch arch;
};

// A CPU's crash notes: its registers as ELF notes, 180 bytes.
typedef u32 note_buf_t[45];

// The VMCOREINFO text and its note: a page of text, the note around it.
#define VMCOREINFO_BYTES 4096
#define VMCOREINFO_NOTE_NAME "VMCOREINFO"
#define VMCOREINFO_NOTE_SIZE 4132

__BEGIN_DECLS
// The loaded images (none: null) and the state of the hand-over.
extern struct kimage *kexec_image;
extern struct kimage *kexec_crash_image;
extern bool kexec_in_progress;
// Set once, loading is refused for good.
extern int kexec_load_disabled;

// The crash region reserved at start-up (empty: start and end 0).
extern struct resource crashk_res;
extern struct resource crashk_low_res;

// The crash-note buffer of each CPU (one here).
extern note_buf_t *crash_notes;

// VMCOREINFO: the text, its length, the note built from it and the copy
// in a crash image's control page.
extern unsigned char *vmcoreinfo_data;
extern size_t vmcoreinfo_size;
extern u32 *vmcoreinfo_note;

// The kexec lock: every change of the images or the crash region tries it
// and gives -EBUSY when it is held.
bool kexec_trylock(void);
void kexec_unlock(void);

// Whether a crash kernel is loaded and would take over.
bool kexec_crash_loaded(void);
// Whether an oops in this task starts the crash kernel.
bool kexec_should_crash(struct task_struct *p);
// Enters the crash kernel with the state of regs, if one is loaded.
void __crash_kexec(struct pt_regs *regs);
// The same from the oops path: only when no other CPU is panicking.
void crash_kexec(struct pt_regs *regs);
// Starts the loaded kexec image: its error when none is loaded.
int kernel_kexec(void);

// The image's pages: the segment checks, control pages and freeing.
int sanity_check_segment_list(struct kimage *image);
struct page *kimage_alloc_control_pages(struct kimage *image, unsigned int order);
int kimage_load_segment(struct kimage *image, struct kexec_segment *segment);
void kimage_terminate(struct kimage *image);
void kimage_free(struct kimage *image);
int kimage_crash_copy_vmcoreinfo(struct kimage *image);

// Empty here: the crash region is not write-protected.
void arch_kexec_protect_crashkres(void);
void arch_kexec_unprotect_crashkres(void);
int machine_kexec_post_load(struct kimage *image);

// The crash region's size and its shrinking (/sys/kernel/kexec_crash_size).
ssize_t crash_get_memory_size(void);
int crash_shrink_memory(unsigned long new_size);
void crash_free_reserved_phys_range(unsigned long begin, unsigned long end);

// "crashkernel=" against the system's RAM: 0 with the size (0 when no
// range matches) and the base (0 when none is given), else -EINVAL.
int parse_crashkernel(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
		      unsigned long long *crash_base);
int parse_crashkernel_high(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
			   unsigned long long *crash_base);
int parse_crashkernel_low(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
			  unsigned long long *crash_base);

// ELF notes: one appended at buf (its end returned), the empty last one.
u32 *append_elf_note(u32 *buf, const char *name, unsigned int type, const void *data, size_t data_len);
void final_note(u32 *buf);

// Keeps this processor's registers for the dump.
void crash_save_cpu(struct pt_regs *regs, int cpu);
// Stops the other processors before a crash dump.
void crash_smp_send_stop(void);

__printf(1, 2) void vmcoreinfo_append_str(const char *fmt, ...);
void crash_save_vmcoreinfo(void);
void update_vmcoreinfo_note(void);
void crash_update_vmcoreinfo_safecopy(void *ptr);
phys_addr_t paddr_vmcoreinfo_note(void);
int crash_notes_memory_init(void);
int crash_save_vmcoreinfo_init(void);

// The processor's side of kexec: checks of a loaded image, the hand-over
// to it, and the shut-down before a crash kernel.
int machine_kexec_prepare(struct kimage *image);
void machine_kexec_cleanup(struct kimage *image);
void arch_crash_save_vmcoreinfo(void);
__noreturn void machine_kexec(struct kimage *image);
void machine_crash_shutdown(struct pt_regs *regs);
__END_DECLS
