/*
 * Layout of vmovrin.
 *
 * Physical RAM start maps at 0xc0000000.  The boot page table lies in the
 * 16 KiB below the text, and the image's first byte (stext) is at 0xc0008000,
 * 0x8000 above the RAM start where the boot loader puts it.
 */
#include <asm/tables.lds.h>

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(stext)

PAGE_OFFSET = 0xc0000000;
TEXT_OFFSET = 0x00008000;

SECTIONS
{
	OVRIN_DISCARDS

	. = PAGE_OFFSET + TEXT_OFFSET;
	swapper_pg_dir = . - 0x4000;

	.head.text : {
		_text = .;
		KEEP(*(.head.text))
	}

	.text : {
		_stext = .;
		. = ALIGN(32);
		__idmap_text_start = .;
		*(.idmap.text)
		__idmap_text_end = .;
		*(.text.hot .text.hot.*)
		OVRIN_UACCESS_TEXT
		OVRIN_SCHED_TEXT
		*(.text .text.*)
		*(.fixup)
		*(.gnu.warning)
	}
	_etext = .;

	. = ALIGN(4096);
	__start_rodata = .;
	.rodata : {
		*(.rodata .rodata.*)
		/* Tables of addresses the position-independent libraries
		 * (zlib, liblzma) keep for a dynamic loader to fix up: the
		 * final link fixes them, so they never change at run time. */
		*(.data.rel.ro .data.rel.ro.*)
		OVRIN_RO_TABLES
	}
	OVRIN_UNWIND_TABLES
	/* The build identification, kept inside the image (an orphan note
	 * would land at address 0 and stretch the flat Image to 3 GiB). */
	.notes : {
		__start_notes = .;
		KEEP(*(.note.*))
		__stop_notes = .;
	}
	__end_rodata = .;

	. = ALIGN(4096);
	__init_begin = .;
	.init.text : {
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	}
	.init.data : {
		*(.init.data .init.data.*)
		*(.init.rodata .init.rodata.*)
		OVRIN_INIT_TABLES
	}
	. = ALIGN(4096);
	__init_end = .;

	.data : {
		_sdata = .;
		OVRIN_ONCE_DATA
		OVRIN_DYNDBG_DATA
		*(.data .data.*)
		OVRIN_RW_TABLES
		/* The global offset table of the position-independent libfdt. */
		*(.got.plt .got)
		. = ALIGN(32);
		_edata = .;
	}
	OVRIN_NO_CONSTRUCTORS

	/*
	 * The bss starts where the data ends, whatever the alignment of the
	 * page-aligned objects inside it (the initial thread's stack, page
	 * tables): the padding before them lies in the bss, which the boot
	 * path clears, and not in the image.
	 */
	.bss _edata (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(32);
		__bss_stop = .;
	}
	_end = .;

	OVRIN_EXPORT_RECORDS
	.stab 0 : { *(.stab) }
	.stabstr 0 : { *(.stabstr) }
	.debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_frame 0 : { *(.debug_frame) }
	.debug_str 0 : { *(.debug_str) }
	.debug_loc 0 : { *(.debug_loc) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_ranges 0 : { *(.debug_ranges) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_aranges 0 : { *(.debug_aranges) }
	.debug_macinfo 0 : { *(.debug_macinfo) }
	.debug_macro 0 : { *(.debug_macro) }
}

ASSERT(stext == 0xc0008000, "stext must be the image's first byte, at 0xc0008000")
ASSERT(_edata == __bss_start, "the boot path clears from _edata: nothing may lie between the data and the bss")
ASSERT((__bss_start & 31) == 0 && (_end & 31) == 0, "the boot path clears the bss 32 bytes at a time")
