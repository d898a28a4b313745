// The hardware capabilities for images without the machine set-up (the
// benchmark image): elf_hwcap as the Feroceon record gives it
// (swp/swpb, half-word loads, Thumb, fast multiply, EDSP), weak so that
// the real one replaces it.
extern "C" {
__attribute__((weak)) unsigned int elf_hwcap = 0x97;
}
