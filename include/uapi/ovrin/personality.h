/* personality: the execution domain in the low byte, the address-space
 * choices above it. */
#pragma once

#define PER_MASK 0x00ff
/* uname reports a release of the 2.6 series, for programs that parse it. */
#define UNAME26 0x0020000
#define ADDR_NO_RANDOMIZE 0x0040000
#define ADDR_COMPAT_LAYOUT 0x0200000
/* Every readable map is executable too. */
#define READ_IMPLIES_EXEC 0x0400000
#define ADDR_LIMIT_32BIT 0x0800000
