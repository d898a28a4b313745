/*
 * The partial link of a module's objects (cmake/modules.cmake): the
 * module record, the PLT sections the loader sizes, the export tables in
 * name order (one input section per export), and no constructors.  Every
 * other section keeps its name; the loader lays them out itself.
 */
SECTIONS
{
	/DISCARD/ : {
		*(.note.GNU-stack) *(.comment) *(.eh_frame)
	}

	/* Every section starts at 0: offsets are all a relocatable file has. */
	.gnu.linkonce.this_module 0 : { KEEP(*(.gnu.linkonce.this_module)) }

	/* Sized by the loader before layout: calls beyond branch reach. */
	.plt 0 (NOLOAD) : { BYTE(0) }
	.init.plt 0 (NOLOAD) : { BYTE(0) }

	__ksymtab 0 : { KEEP(*(SORT(__ksymtab+*))) }
	__ksymtab_gpl 0 : { KEEP(*(SORT(__ksymtab_gpl+*))) }
	__ksymtab_gpl_future 0 : { KEEP(*(SORT(__ksymtab_gpl_future+*))) }

	.init_array 0 : { *(.init_array*) *(.ctors*) }
	.fini_array 0 : { *(.fini_array*) *(.dtors*) }
}
ASSERT(SIZEOF(.init_array) == 0, "static constructors are not allowed in a module")
ASSERT(SIZEOF(.fini_array) == 0, "static destructors are not allowed in a module")
