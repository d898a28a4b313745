/*
 * Bits of the system control register (CP15 c1) and the program status
 * register used by the low-level code.
 */
#pragma once

#define CR_M	(1 << 0)	/* MMU on */
#define CR_A	(1 << 1)	/* alignment fault checking */
#define CR_C	(1 << 2)	/* data cache */
#define CR_W	(1 << 3)	/* write buffer */
#define CR_S	(1 << 8)	/* system protection */
#define CR_R	(1 << 9)	/* ROM protection */
#define CR_F	(1 << 10)
#define CR_I	(1 << 12)	/* instruction cache */
#define CR_V	(1 << 13)	/* vectors at 0xffff0000 */
#define CR_RR	(1 << 14)	/* round-robin replacement */

#define PSR_MODE_SVC	0x13
#define PSR_F_BIT	0x40
#define PSR_I_BIT	0x80
