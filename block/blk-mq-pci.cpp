// A PCI storage controller's queues follow its interrupt vectors: each CPU
// submits to the queue whose completion vector is steered to it.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/cpumask.h>
#include <ovrin/pci.h>

extern "C" int blk_mq_pci_map_queues(struct blk_mq_queue_map *qmap, struct pci_dev *pdev, int offset)
{
	for (unsigned int queue = 0; queue < qmap->nr_queues; queue++) {
		const struct cpumask *mask = pci_irq_get_affinity(pdev, int(queue) + offset);
		if (!mask) {
			// No spread to follow: one queue for everyone.
			WARN_ON_ONCE(qmap->nr_queues > 1);
			for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
				qmap->mq_map[cpu] = 0;
			return 0;
		}
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			if (cpumask_test_cpu(cpu, mask))
				qmap->mq_map[cpu] = qmap->queue_offset + queue;
	}
	return 0;
}
