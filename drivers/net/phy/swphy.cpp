// Register emulation of a clause-22 PHY from a link description: what a
// software bus answers for a fixed link.
#include <ovrin/errno.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>

namespace {

struct swmii_regs {
	u16 bmsr;
	u16 lpa;
	u16 lpagb;
	u16 estat;
};

enum { SWMII_SPEED_10 = 0, SWMII_SPEED_100, SWMII_SPEED_1000, SWMII_DUPLEX_HALF = 0, SWMII_DUPLEX_FULL };

// A register's value is the AND of its speed row and its duplex row.
constexpr swmii_regs speed[] = {
	{.bmsr = 0x0000, .lpa = 0x0060, .lpagb = 0x0000, .estat = 0x0000},
	{.bmsr = 0x6000, .lpa = 0x0180, .lpagb = 0x0000, .estat = 0x0000},
	{.bmsr = 0x0100, .lpa = 0x0000, .lpagb = 0x0c00, .estat = 0x3000},
};

constexpr swmii_regs duplex[] = {
	{.bmsr = 0x2100, .lpa = 0x00a0, .lpagb = 0x0400, .estat = 0x1000},
	{.bmsr = 0x4100, .lpa = 0x0140, .lpagb = 0x0800, .estat = 0x2000},
};

int swphy_decode_speed(int s)
{
	switch (s) {
	case 1000:
		return SWMII_SPEED_1000;
	case 100:
		return SWMII_SPEED_100;
	case 10:
		return SWMII_SPEED_10;
	default:
		return -EINVAL;
	}
}

} // namespace

extern "C" {

int swphy_validate_state(const struct fixed_phy_status *state)
{
	if (state->link && swphy_decode_speed(state->speed) < 0) {
		pr_warn("swphy: unknown speed\n");
		return -EINVAL;
	}
	return 0;
}

int swphy_read_reg(int reg, const struct fixed_phy_status *state)
{
	if (reg > 29)
		return -1;
	int s = swphy_decode_speed(state->speed);
	if (WARN_ON(s < 0))
		return 0;
	int d = state->duplex ? SWMII_DUPLEX_FULL : SWMII_DUPLEX_HALF;
	u16 bmsr = BMSR_ANEGCAPABLE | (speed[s].bmsr & duplex[d].bmsr);
	u16 estat = speed[s].estat & duplex[d].estat;
	u16 lpa = 0, lpagb = 0;
	if (state->link) {
		bmsr |= BMSR_LSTATUS | BMSR_ANEGCOMPLETE;
		lpa = speed[s].lpa & duplex[d].lpa;
		lpagb = speed[s].lpagb & duplex[d].lpagb;
		if (state->pause)
			lpa |= LPA_PAUSE_CAP;
		if (state->asym_pause)
			lpa |= LPA_PAUSE_ASYM;
	}
	switch (reg) {
	case MII_BMCR:
		return BMCR_ANENABLE;
	case MII_BMSR:
		return bmsr;
	case MII_PHYSID1:
	case MII_PHYSID2:
		return 0;
	case MII_LPA:
		return lpa;
	case MII_STAT1000:
		return lpagb;
	case MII_ESTATUS:
		return estat;
	// No MMD emulation.
	case MII_MMD_CTRL:
	case MII_MMD_DATA:
		return -1;
	default:
		return 0xffff;
	}
}

} // extern "C"
