// A PCI controller's queue map: every CPU goes to the last queue whose
// vector is steered to it (vector = queue + offset), and a vector with no
// mask sends every CPU to queue 0.
#include "ovtest.h"

#include <ovrin/blk-mq.h>
#include <ovrin/cpumask.h>
#include <ovrin/irqdesc.h>
#include <ovrin/msi.h>
#include <ovrin/pci.h>

namespace {

// A function in MSI mode with three vectors; only vector 1 is steered to
// CPU 0.
struct msi_function {
	struct pci_dev pdev;
	struct msi_desc desc;
	struct irq_affinity_desc affinity[3];

	msi_function() : pdev{}, desc{}, affinity{}
	{
		INIT_LIST_HEAD(&pdev.dev.msi_list);
		cpumask_set_cpu(0, &affinity[1].mask);
		desc.nvec_used = 3;
		desc.affinity = affinity;
		list_add(&desc.list, &pdev.dev.msi_list);
		pdev.msi_enabled = 1;
	}
};

} // namespace

OVTEST(mq_pci_map, cpus_follow_their_vectors)
{
	static msi_function f;
	unsigned int map[NR_CPUS];
	struct blk_mq_queue_map qmap = {.mq_map = map, .nr_queues = 2, .queue_offset = 4};
	static const struct {
		const char *name;
		bool msi;
		int offset;
		unsigned int cpu0;
	} rows[] = {
		{"vector 1 is the first queue's", true, 1, 4},
		{"vector 1 is the second queue's", true, 0, 5},
		// Without MSI every vector reaches every CPU: the last queue wins.
		{"legacy interrupt", false, 0, 5},
		// Vector 3 does not exist.
		{"no mask for a vector", true, 2, 0},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		f.pdev.msi_enabled = r.msi;
		map[0] = 77;
		ovtest_capture_start();
		EXPECT_EQ(blk_mq_pci_map_queues(&qmap, &f.pdev, r.offset), 0);
		ovtest_capture_stop();
		EXPECT_EQ(map[0], r.cpu0);
	}
	t->context = nullptr;
}
