// The initial root file system's contents: the unpacker of "newc" cpio
// archives, plain or compressed, and the archive built into the image.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// Unpacks every archive in [buf, buf + len) into the root; null on success,
// else the first error's text (entries made before it stay).
const char *unpack_to_rootfs(char *buf, unsigned long len);
// The archive built into the image (start-up data) and its size.
extern char *const __initramfs_start;
extern const unsigned long __initramfs_size;
// Set by "retain_initrd" and "keepinitrd": the initrd's memory is kept.
extern bool do_retain_initrd;
int populate_rootfs(void);
__END_DECLS
