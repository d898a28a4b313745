// Stand-in for the processor set-up's hardware capabilities until the
// machine set-up is built: elf_hwcap as the Feroceon record gives it
// (swp/swpb, half-word loads, Thumb, fast multiply, EDSP), weak so that
// the real one replaces it.
extern "C" {
__attribute__((weak)) unsigned int elf_hwcap = 0x97;
}
