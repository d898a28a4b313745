// The benchmark image has no machine set-up (the unit-test image links the
// real processor record's reader): elf_hwcap and the platform name as the
// Feroceon record gives them (swp/swpb, half-word loads, Thumb, fast
// multiply, EDSP; "v5l").
#include <asm/elf.h>
#include <asm/setup.h>

unsigned int elf_hwcap = 0x97;
unsigned int elf_hwcap2 = 0;
char elf_platform[8] = "v5l";
