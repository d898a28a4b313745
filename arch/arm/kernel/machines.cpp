// The machine table: every board this image supports, in the order the
// machine choice walks them.  The generic device-tree machine comes first;
// it is the fall-back when a device tree matches no other entry.  They are
// defined together so that this order is the link order.
#include <asm/mach-hooks.h>
#include <asm/mach.h>
#include <asm/setup.h>

namespace {

constexpr const char *kirkwood_dt_compat[] = {"marvell,kirkwood", nullptr};
constexpr const char *orion5x_dt_compat[] = {"marvell,orion5x", nullptr};

constexpr struct machine_desc dt_machine(const char *name, const char *const *compat)
{
	struct machine_desc d {};
	d.nr = MACH_TYPE_DT;
	d.name = name;
	d.dt_compat = compat;
	d.reboot_mode = REBOOT_HARD;
	return d;
}

// An Orion5x board booted with a machine number and an ATAG list at
// RAM + 0x100.
constexpr struct machine_desc orion5x_board(unsigned nr, const char *name, void (*init)(void), bool mem_fixup = true,
					    void (*map_io)(void) = orion5x_map_io)
{
	struct machine_desc d {};
	d.nr = nr;
	d.name = name;
	d.atag_offset = 0x100;
	d.nr_irqs = 65;
	d.reboot_mode = REBOOT_HARD;
	d.fixup = mem_fixup ? tag_fixup_mem32 : nullptr;
	d.map_io = map_io;
	d.init_early = orion5x_init_early;
	d.init_irq = orion5x_init_irq;
	d.init_time = orion5x_timer_init;
	d.init_machine = init;
	d.restart = orion5x_restart;
	return d;
}

constexpr struct machine_desc kirkwood_dt()
{
	struct machine_desc d = dt_machine("Marvell Kirkwood (Flattened Device Tree)", kirkwood_dt_compat);
	d.init_machine = kirkwood_dt_init;
	d.restart = mvebu_restart;
	return d;
}

constexpr struct machine_desc orion5x_dt()
{
	struct machine_desc d = dt_machine("Marvell Orion5x (Flattened Device Tree)", orion5x_dt_compat);
	d.map_io = orion5x_map_io;
	d.init_machine = orion5x_dt_init;
	d.restart = orion5x_restart;
	return d;
}

} // namespace

__section(".arch.info.init") __used constinit const struct machine_desc machine_table[] = {
	dt_machine("Generic DT based system", nullptr),
	kirkwood_dt(),
	orion5x_board(1358, "Marvell Orion-2 Development Board", db88f5281_init, false),
	orion5x_board(1508, "Marvell Orion-NAS Reference Design", rd88f5182_init, false),
	orion5x_board(1585, "Buffalo Linkstation Pro/Live", kurobox_pro_init),
	orion5x_board(1509, "Buffalo/Revogear Kurobox Pro", kurobox_pro_init),
	orion5x_board(1584, "Buffalo Terastation Pro II/Live", tsp2_init),
	orion5x_board(2005, "Buffalo Linkstation LS-HGL", ls_hgl_init),
	orion5x_board(1565, "QNAP TS-109/TS-209", qnap_ts209_init),
	orion5x_board(1601, "QNAP TS-409", qnap_ts409_init),
	orion5x_board(1633, "Linksys WRT350N v2", wrt350n_v2_init),
	orion5x_board(1652, "Technologic Systems TS-78xx SBC", ts78xx_init, false, ts78xx_map_io),
	orion5x_board(1693, "HP Media Vault mv2120", mv2120_init),
	orion5x_board(2342, "LaCie 2Big Network", net2big_init),
	orion5x_board(1801, "Netgear WNR854T", wnr854t_init),
	orion5x_board(1812, "Marvell Orion-VoIP GE Reference Design", rd88f5181l_ge_init),
	orion5x_board(1818, "Marvell Orion-VoIP FXO Reference Design", rd88f5181l_fxo_init),
	orion5x_board(1894, "Marvell Orion-1-90 AP GE Reference Design", rd88f6183ap_ge_init),
	orion5x_dt(),
};
