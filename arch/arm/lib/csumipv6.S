/*
 * __csum_ipv6_magic(saddr, daddr, len, proto, sum): the partial sum of the
 * IPv6 pseudo-header.  len and proto come in the pseudo-header's byte
 * order from the caller; the caller folds the result.
 */
#include <asm/assembler.h>

	.text
ENTRY(__csum_ipv6_magic)
	push	{r4, r5, lr}
	.save	{r4, r5, lr}
	ldr	ip, [sp, #12]			@ sum, the fifth argument
	adds	ip, ip, r2
	adcs	ip, ip, r3
	ldmia	r1, {r2, r3, r4, r5}
	adcs	ip, ip, r2
	adcs	ip, ip, r3
	adcs	ip, ip, r4
	adcs	ip, ip, r5
	ldmia	r0, {r2, r3, r4, r5}
	adcs	ip, ip, r2
	adcs	ip, ip, r3
	adcs	ip, ip, r4
	adcs	ip, ip, r5
	adc	r0, ip, #0
	pop	{r4, r5, pc}
ENDPROC(__csum_ipv6_magic)
