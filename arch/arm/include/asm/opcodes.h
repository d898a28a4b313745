// Evaluating an ARM instruction's condition field against the flags.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define ARM_OPCODE_CONDTEST_FAIL 0
#define ARM_OPCODE_CONDTEST_PASS 1
#define ARM_OPCODE_CONDTEST_UNCOND 2

__BEGIN_DECLS
// PASS or FAIL for the flags in psr (bits 28-31); UNCOND for condition 0xf.
unsigned int arm_check_condition(u32 opcode, u32 psr);
__END_DECLS
