/*
 * The device-tree blobs the tests read: the simulator board's tree and the
 * tree of lookup edge cases, compiled by the build and included whole.
 */
	.section .rodata.dtbs, "a"

	.balign 8
	.globl	__dtb_kirkwood_sim_begin, __dtb_kirkwood_sim_end
__dtb_kirkwood_sim_begin:
	.incbin	"kirkwood-ovrin-sim.dtb"
__dtb_kirkwood_sim_end:

	.balign 8
	.globl	__dtb_of_edge_begin, __dtb_of_edge_end
__dtb_of_edge_begin:
	.incbin	"of-edge.dtb"
__dtb_of_edge_end:
