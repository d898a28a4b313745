/*
 * Section layout shared by the kernel image and the unit-test image.
 *
 * Every table the system gathers at link time is a named section bounded by
 * a begin and an end symbol.  A new table is added here once, as the code
 * that fills it arrives, and both images pick it up.
 */
#pragma once

#define OVRIN_TABLE(name, start, stop) \
	. = ALIGN(4);                  \
	start = .;                     \
	KEEP(*(name))                  \
	stop = .;

/*
 * The routines that touch user memory, kept together: every translated
 * access inside has an exception-table entry, and nothing outside has one.
 */
#define OVRIN_UACCESS_TEXT                                               \
	. = ALIGN(4);                                                    \
	__uaccess_text_start = .;                                        \
	*(.text.uaccess)                                                 \
	__uaccess_text_end = .;

/*
 * The scheduler's code and the idle loop's, each kept together so that
 * reporters of where a task sleeps or the CPU idles can tell them by
 * address.
 */
#define OVRIN_SCHED_TEXT                                                 \
	. = ALIGN(8);                                                    \
	__sched_text_start = .;                                          \
	*(.sched.text)                                                   \
	__sched_text_end = .;                                            \
	. = ALIGN(8);                                                    \
	__cpuidle_text_start = .;                                        \
	*(.cpuidle.text)                                                 \
	__cpuidle_text_end = .;

/*
 * The scheduling classes' tables at a fixed 128-byte stride, lowest
 * precedence first: a class outranks another when its table lies higher.
 */
#define OVRIN_SCHED_CLASSES                                              \
	. = ALIGN(128);                                                  \
	__begin_sched_classes = .;                                       \
	KEEP(*(__idle_sched_class))                                      \
	KEEP(*(__fair_sched_class))                                      \
	KEEP(*(__rt_sched_class))                                        \
	KEEP(*(__dl_sched_class))                                        \
	__end_sched_classes = .;

/* The PCI fixup table: one run per phase, in phase order. */
#define OVRIN_PCI_FIXUPS                                                 \
	OVRIN_TABLE(.pci_fixup_early, __start_pci_fixups_early, __end_pci_fixups_early) \
	OVRIN_TABLE(.pci_fixup_header, __start_pci_fixups_header, __end_pci_fixups_header) \
	OVRIN_TABLE(.pci_fixup_final, __start_pci_fixups_final, __end_pci_fixups_final) \
	OVRIN_TABLE(.pci_fixup_enable, __start_pci_fixups_enable, __end_pci_fixups_enable) \
	OVRIN_TABLE(.pci_fixup_resume, __start_pci_fixups_resume, __end_pci_fixups_resume) \
	OVRIN_TABLE(.pci_fixup_suspend, __start_pci_fixups_suspend, __end_pci_fixups_suspend) \
	OVRIN_TABLE(.pci_fixup_resume_early, __start_pci_fixups_resume_early, __end_pci_fixups_resume_early) \
	OVRIN_TABLE(.pci_fixup_suspend_late, __start_pci_fixups_suspend_late, __end_pci_fixups_suspend_late)

/* Read-only tables, placed after the read-only data. */
#define OVRIN_RO_TABLES                                                  \
	OVRIN_SCHED_CLASSES                                              \
	OVRIN_TABLE(__ex_table, __start___ex_table, __stop___ex_table)   \
	OVRIN_TABLE(__bug_table, __start___bug_table, __stop___bug_table) \
	OVRIN_TABLE(__param, __start___param, __stop___param)            \
	OVRIN_TABLE(__tracepoints_ptrs, __start___tracepoints_ptrs, __stop___tracepoints_ptrs) \
	OVRIN_TABLE(_ftrace_events, __start_ftrace_events, __stop_ftrace_events) \
	OVRIN_TABLE(_ftrace_eval_map, __start_ftrace_eval_maps, __stop_ftrace_eval_maps) \
	OVRIN_TABLE(__trace_printk_fmt, __start___trace_bprintk_fmt, __stop___trace_bprintk_fmt) \
	OVRIN_TABLE(__tracepoint_str, __start___tracepoint_str, __stop___tracepoint_str) \
	OVRIN_TABLE(__modver, __start___modver, __stop___modver)        \
	OVRIN_PCI_FIXUPS                                                 \
	OVRIN_EXPORT_TABLES

/*
 * The exported symbols' tables and CRCs, which the export tool makes from
 * a previous link (tools/build/export_table.h), and their names.
 */
#define OVRIN_EXPORT_TABLES                                              \
	OVRIN_TABLE(__ksymtab, __start___ksymtab, __stop___ksymtab)      \
	OVRIN_TABLE(__ksymtab_gpl, __start___ksymtab_gpl, __stop___ksymtab_gpl) \
	OVRIN_TABLE(__ksymtab_gpl_future, __start___ksymtab_gpl_future, __stop___ksymtab_gpl_future) \
	OVRIN_TABLE(__kcrctab, __start___kcrctab, __stop___kcrctab)      \
	OVRIN_TABLE(__kcrctab_gpl, __start___kcrctab_gpl, __stop___kcrctab_gpl) \
	OVRIN_TABLE(__kcrctab_gpl_future, __start___kcrctab_gpl_future, __stop___kcrctab_gpl_future) \
	KEEP(*(__ksymtab_strings))

/*
 * Tables the kernel rewrites while it runs: the static keys' sites, sorted
 * at start-up.
 */
#define OVRIN_RW_TABLES                                                  \
	OVRIN_TABLE(__jump_table, __start___jump_table, __stop___jump_table)

/*
 * The export marks' records: read by the export tool from each link,
 * never loaded.
 */
#define OVRIN_EXPORT_RECORDS                                             \
	.export_decl 0 (INFO) : { KEEP(*(.export_decl)) }

/*
 * The once-only flags of the warning and print-once sites, kept together so
 * that they can be cleared at once; placed ahead of the other data.
 */
#define OVRIN_ONCE_DATA OVRIN_TABLE(.data.once, __start_once, __end_once)

/*
 * The debug message sites' records, written when a site is switched; each
 * is 8-aligned and a multiple of 8 long, so that they lie back to back.
 */
#define OVRIN_DYNDBG_DATA                                                \
	. = ALIGN(8);                                                    \
	__start___dyndbg = .;                                            \
	KEEP(*(__dyndbg))                                                \
	__stop___dyndbg = .;

/* Unwind index and entries of the processor's exception-handling ABI. */
#define OVRIN_UNWIND_TABLES                                              \
	.ARM.exidx : {                                                   \
		__start_unwind_idx = .;                                  \
		*(.ARM.exidx*)                                           \
		__stop_unwind_idx = .;                                   \
	}                                                                \
	.ARM.extab : { *(.ARM.extab*) }

/* Start-up tables, freed with the rest of the start-up data. */
#define OVRIN_INIT_TABLES                                                \
	OVRIN_TABLE(__mcount_loc, __start_mcount_loc, __stop_mcount_loc) \
	OVRIN_TABLE(.ovtest.cases, __start_ovtest_cases, __stop_ovtest_cases) \
	OVRIN_TABLE(.proc.info.init, __proc_info_begin, __proc_info_end) \
	OVRIN_TABLE(.arch.info.init, __arch_info_begin, __arch_info_end) \
	OVRIN_TABLE(.pv_table, __pv_table_begin, __pv_table_end)         \
	OVRIN_TABLE(.bss_init_words, __bss_init_words_start, __bss_init_words_end) \
	OVRIN_TABLE(_ftrace_event_inits, __start_ftrace_event_inits, __stop_ftrace_event_inits) \
	OVRIN_TABLE(.init.setup, __setup_start, __setup_end)             \
	OVRIN_TABLE(.qfx_info, __start_qfx_info, __end_qfx_info)        \
	OVRIN_TABLE(.con_initcall.init, __con_initcall_start, __con_initcall_end) \
	OVRIN_TABLE(__earlycon_table, __earlycon_table, __earlycon_table_end) \
	OVRIN_TABLE(__reservedmem_of_table, __reservedmem_of_table, __reservedmem_of_table_end) \
	OVRIN_INITCALL_TABLE

/*
 * Initcalls: the early ones, then one run per level from "pure" (0) to
 * "late" (7), each level's synchronous ones after it, and the "rootfs" one
 * closing the "fs" level.
 */
#define OVRIN_INITCALL_LEVEL(start, sec, secsync)                        \
	start = .;                                                       \
	KEEP(*(sec))                                                     \
	KEEP(*(secsync))

#define OVRIN_INITCALL_TABLE                                             \
	. = ALIGN(4);                                                    \
	__initcall_start = .;                                            \
	KEEP(*(.initcallearly.init))                                     \
	OVRIN_INITCALL_LEVEL(__initcall0_start, .initcall0.init, .initcall0s.init) \
	OVRIN_INITCALL_LEVEL(__initcall1_start, .initcall1.init, .initcall1s.init) \
	OVRIN_INITCALL_LEVEL(__initcall2_start, .initcall2.init, .initcall2s.init) \
	OVRIN_INITCALL_LEVEL(__initcall3_start, .initcall3.init, .initcall3s.init) \
	OVRIN_INITCALL_LEVEL(__initcall4_start, .initcall4.init, .initcall4s.init) \
	OVRIN_INITCALL_LEVEL(__initcall5_start, .initcall5.init, .initcall5s.init) \
	KEEP(*(.initcallrootfs.init))                                    \
	OVRIN_INITCALL_LEVEL(__initcall6_start, .initcall6.init, .initcall6s.init) \
	OVRIN_INITCALL_LEVEL(__initcall7_start, .initcall7.init, .initcall7s.init) \
	__initcall_end = .;

/*
 * No global constructors or destructors: kernel objects are constant- or
 * zero-initialised.  The link fails if a compiler ever emits one.
 */
#define OVRIN_NO_CONSTRUCTORS                                            \
	.init_array : { *(.init_array*) *(.ctors*) }                     \
	.fini_array : { *(.fini_array*) *(.dtors*) }                     \
	ASSERT(SIZEOF(.init_array) == 0, "global constructors are not allowed in the kernel") \
	ASSERT(SIZEOF(.fini_array) == 0, "global destructors are not allowed in the kernel")

#define OVRIN_DISCARDS                                                   \
	/DISCARD/ : {                                                    \
		*(.note.GNU-stack) *(.gnu.attributes) *(.comment)        \
		*(.ARM.attributes) *(.eh_frame)                          \
	}
