// Stand-in for the root mount's parameters until root mounting is built:
// the root device number and the mount flags (read-only by default).
#include <ovrin/root_dev.h>

extern "C" {
u32 ROOT_DEV;
unsigned long root_mountflags = MS_RDONLY;
}
