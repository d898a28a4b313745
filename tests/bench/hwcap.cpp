// The benchmark image has no machine set-up (the unit-test image links the
// real processor record's reader): elf_hwcap as the Feroceon record gives
// it (swp/swpb, half-word loads, Thumb, fast multiply, EDSP).
extern "C" {
unsigned int elf_hwcap = 0x97;
}
