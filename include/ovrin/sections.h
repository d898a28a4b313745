// Bounds of the image's parts, set by the linker scripts (the kernel's and
// the test images', which give every one of them: an image without start-up
// sections has empty start-up ranges).  Only their addresses mean anything.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
extern char stext[];
extern char _stext[], _etext[];
extern char _sinittext[], _einittext[];
extern char __start_rodata[], __end_rodata[];
// The image's ELF notes (its build identification).
extern const u8 __start_notes[], __stop_notes[];
extern char __init_begin[], __init_end[];
extern char _sdata[], _edata[];
extern char __bss_start[], __bss_stop[];
extern char _end[];
// The exception entry code: a backtrace stops its frame walk there.
extern char __entry_text_start[], __entry_text_end[];
// The routines that touch user memory (see asm/tables.lds.h).
extern char __uaccess_text_start[], __uaccess_text_end[];
// The once-only flags of the warning and print-once sites.
extern char __start_once[], __end_once[];
__END_DECLS
