/*
 * The device-tree blobs the tests read: the simulator board's tree, the
 * tree of lookup edge cases, the reserved-memory cases, and the address,
 * interrupt, firmware-node and device-creation cases, the Orion
 * controllers and timer, the clock providers, pin control and GPIO, the
 * thermal zones, the operating points, the regulators, the SoC's small
 * register blocks (PHYs, device bus), the on-chip SRAM regions and the
 * device links' suppliers, compiled by the build and included whole.
 */
	.section .rodata.dtbs, "a"

	.balign 8
	.globl	__dtb_kirkwood_sim_begin, __dtb_kirkwood_sim_end
__dtb_kirkwood_sim_begin:
	.incbin	"dtbs/kirkwood-ovrin-sim.dtb"
__dtb_kirkwood_sim_end:

	.balign 8
	.globl	__dtb_of_edge_begin, __dtb_of_edge_end
__dtb_of_edge_begin:
	.incbin	"dtbs/of-edge.dtb"
__dtb_of_edge_end:

	.balign 8
	.globl	__dtb_reserved_mem_begin, __dtb_reserved_mem_end
__dtb_reserved_mem_begin:
	.incbin	"dtbs/reserved-mem.dtb"
__dtb_reserved_mem_end:

	.balign 8
	.globl	__dtb_address_begin, __dtb_address_end
__dtb_address_begin:
	.incbin	"dtbs/of-address.dtb"
__dtb_address_end:

	.balign 8
	.globl	__dtb_irq_begin, __dtb_irq_end
__dtb_irq_begin:
	.incbin	"dtbs/of-irq.dtb"
__dtb_irq_end:

	.balign 8
	.globl	__dtb_fwnode_begin, __dtb_fwnode_end
__dtb_fwnode_begin:
	.incbin	"dtbs/of-fwnode.dtb"
__dtb_fwnode_end:

	.balign 8
	.globl	__dtb_platform_begin, __dtb_platform_end
__dtb_platform_begin:
	.incbin	"dtbs/of-platform.dtb"
__dtb_platform_end:

	.balign 8
	.globl	__dtb_orion_begin, __dtb_orion_end
__dtb_orion_begin:
	.incbin	"dtbs/of-orion.dtb"
__dtb_orion_end:

	.balign 8
	.globl	__dtb_clk_begin, __dtb_clk_end
__dtb_clk_begin:
	.incbin	"dtbs/of-clk.dtb"
__dtb_clk_end:

	.balign 8
	.globl	__dtb_gpio_begin, __dtb_gpio_end
__dtb_gpio_begin:
	.incbin	"dtbs/of-gpio.dtb"
__dtb_gpio_end:

	.balign 8
	.globl	__dtb_thermal_begin, __dtb_thermal_end
__dtb_thermal_begin:
	.incbin	"dtbs/of-thermal.dtb"
__dtb_thermal_end:

	.balign 8
	.globl	__dtb_opp_begin, __dtb_opp_end
__dtb_opp_begin:
	.incbin	"dtbs/of-opp.dtb"
__dtb_opp_end:

	.balign 8
	.globl	__dtb_mdio_begin, __dtb_mdio_end
__dtb_mdio_begin:
	.incbin	"dtbs/of-mdio.dtb"
__dtb_mdio_end:

	.balign 8
	.globl	__dtb_regulator_begin, __dtb_regulator_end
__dtb_regulator_begin:
	.incbin	"dtbs/of-regulator.dtb"
__dtb_regulator_end:

	.balign 8
	.globl	__dtb_socperiph_begin, __dtb_socperiph_end
__dtb_socperiph_begin:
	.incbin	"dtbs/of-socperiph.dtb"
__dtb_socperiph_end:

	.balign 8
	.globl	__dtb_sram_begin, __dtb_sram_end
__dtb_sram_begin:
	.incbin	"dtbs/of-sram.dtb"
__dtb_sram_end:

	.balign 8
	.globl	__dtb_links_begin, __dtb_links_end
__dtb_links_begin:
	.incbin	"dtbs/of-links.dtb"
__dtb_links_end:
