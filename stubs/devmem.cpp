// Stand-in for the memory device (/dev/mem) until the character devices
// are built: nobody can have mapped a range through it, so there is nothing
// to revoke.
#include <ovrin/ioport.h>

extern "C" void revoke_devmem(struct resource *) {}
