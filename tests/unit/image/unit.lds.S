/*
 * Layout of the bare-metal unit-test image: linked and run at its physical
 * address, 0x8000 above RAM start at 0, with the MMU off.
 */
#include <asm/tables.lds.h>

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
	OVRIN_DISCARDS

	. = 0x8000;
	.head.text : { KEEP(*(.head.text)) }
	.text : {
		_stext = .;
		__idmap_text_start = .;
		*(.idmap.text)
		__idmap_text_end = .;
		OVRIN_UACCESS_TEXT
		OVRIN_SCHED_TEXT
		*(.text .text.*)
		*(.fixup)
		*(.init.text .init.text.*)
	}
	_etext = .;
	/* Start-up code and data stay with the rest: the start-up ranges are
	 * empty, as nothing is ever freed. */
	_sinittext = .;
	_einittext = .;
	__init_begin = .;
	__init_end = .;
	__start_rodata = .;
	.rodata : {
		*(.rodata .rodata.*)
		*(.init.rodata .init.rodata.*)
		OVRIN_RO_TABLES
		/* Accesses a test expects to fault, and where they resume. */
		. = ALIGN(4);
		__start___test_fixups = .;
		KEEP(*(__test_fixups))
		__stop___test_fixups = .;
	}
	__end_rodata = .;
	OVRIN_UNWIND_TABLES
	/* The build identification; as an orphan it would come first in the
	 * flat binary, ahead of _start. */
	.notes : {
		__start_notes = .;
		KEEP(*(.note.*))
		__stop_notes = .;
	}
	.data : {
		_sdata = .;
		OVRIN_ONCE_DATA
		OVRIN_DYNDBG_DATA
		*(.data .data.*)
		OVRIN_RW_TABLES
		/* The global offset table of the position-independent libfdt. */
		*(.got.plt .got)
		*(.init.data .init.data.*)
		OVRIN_INIT_TABLES
		. = ALIGN(32);
		_edata = .;
	}
	OVRIN_NO_CONSTRUCTORS
	.bss (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(32);
		__bss_stop = .;
	}
	_end = .;
	OVRIN_EXPORT_RECORDS
}
ASSERT((__bss_start & 31) == 0 && (__bss_stop & 31) == 0, "the start code clears the bss 32 bytes at a time")
