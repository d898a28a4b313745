// The PCI fixup table's entries: each phase's run in the order the walker
// takes them (the board's own entries and the VPD ones are declared with
// their code).
#include "quirks.h"

// early
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x1503, quirk_no_flr);
DECLARE_PCI_FIXUP_EARLY(0x8086, 0x1502, quirk_no_flr);
DECLARE_PCI_FIXUP_EARLY(0x1022, 0x7901, quirk_no_flr);
DECLARE_PCI_FIXUP_EARLY(0x1022, 0x149c, quirk_no_flr);
DECLARE_PCI_FIXUP_EARLY(0x1022, 0x148c, quirk_no_flr);
DECLARE_PCI_FIXUP_EARLY(0x1022, 0x1487, quirk_no_flr);

// header
DECLARE_PCI_FIXUP_HEADER(0x15b3, 0xcf80, quirk_no_pm_reset);
DECLARE_PCI_FIXUP_HEADER(0x15b3, 0xcf70, quirk_no_pm_reset);
DECLARE_PCI_FIXUP_HEADER(0x15b3, 0xcf6c, quirk_no_pm_reset);
DECLARE_PCI_FIXUP_HEADER(0x15b3, 0xcb84, quirk_no_pm_reset);
DECLARE_PCI_FIXUP_CLASS_HEADER(0x1002, PCI_ANY_ID, 0x0300, 8, quirk_no_pm_reset);
DECLARE_PCI_FIXUP_HEADER(0x104c, 0xb005, quirk_no_bus_reset);
DECLARE_PCI_FIXUP_HEADER(0x177d, 0xa100, quirk_no_bus_reset);
DECLARE_PCI_FIXUP_HEADER(0x168c, 0x003e, quirk_no_bus_reset);
DECLARE_PCI_FIXUP_HEADER(0x168c, 0x0034, quirk_no_bus_reset);
DECLARE_PCI_FIXUP_HEADER(0x168c, 0x0033, quirk_no_bus_reset);
DECLARE_PCI_FIXUP_HEADER(0x168c, 0x003c, quirk_no_bus_reset);
DECLARE_PCI_FIXUP_HEADER(0x168c, 0x0032, quirk_no_bus_reset);
DECLARE_PCI_FIXUP_HEADER(0x168c, 0x0030, quirk_no_bus_reset);
DECLARE_PCI_FIXUP_HEADER(0x10de, PCI_ANY_ID, quirk_nvidia_no_bus_reset);

// final
DECLARE_PCI_FIXUP_CLASS_FINAL(0x10de, 0x13b1, 0x0300, 8, quirk_reset_lenovo_thinkpad_p50_nvgpu);
