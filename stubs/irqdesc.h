// The interrupt-core stand-in's test hook (see irqdesc.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
struct stub_irq_record {
	unsigned int irqs[8]; // the last eight, by count % 8
	unsigned int count;
};
extern struct stub_irq_record stub_irq;
__END_DECLS
