// Stand-in for the allocation and freeing of virqs through hierarchical
// domains until they are built: allocation fails with -ENOSYS (so mapping
// a specifier of such a domain gives no virq), in a parent domain as well,
// and freeing reports the call and frees nothing.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>

extern "C" int irq_domain_alloc_irqs_locked(struct irq_domain *, int, unsigned int, int, void *, bool,
					    const struct irq_affinity_desc *)
{
	return -ENOSYS;
}

extern "C" void irq_domain_free_irqs(unsigned int, unsigned int)
{
	WARN_ONCE(true, "hierarchical interrupt domains are not built\n");
}

extern "C" int irq_domain_alloc_irqs_parent(struct irq_domain *, unsigned int, unsigned int, void *)
{
	return -ENOSYS;
}

extern "C" void irq_domain_free_irqs_common(struct irq_domain *, unsigned int, unsigned int) {}
