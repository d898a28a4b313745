// Virtio and RDMA queue maps: every CPU goes to the last queue whose
// vector (queue + first vector) is steered to it; a device without the
// affinity operation, a vector it has no mask for, or (RDMA) a vector
// outside the device's range gives the default spread instead.
#include "ovtest.h"

#include <ovrin/blk-mq.h>
#include <ovrin/cpumask.h>
#include <ovrin/virtio_config.h>

#include <ovrin/ib_verbs.h>

namespace {

// CPU 0 alone for every vector but one (none: -1), which has no mask.
struct cpumask cpu0_mask;
int unmasked;

const struct cpumask *vq_affinity(struct virtio_device *, int index)
{
	return index != unmasked ? &cpu0_mask : nullptr;
}

const struct cpumask *vector_affinity(struct ib_device *, int vector)
{
	return vector != unmasked ? &cpu0_mask : nullptr;
}

// CPU 0's queue: the default spread gives it the first queue (4), the
// vectors the last one whose vector is CPU 0's (5).  The refusals are of
// the first queue's vector, so that a map that skipped the queue instead
// of spreading would give the second queue.
constexpr unsigned int DEFAULT_MAP = 4, BY_VECTORS = 5;

} // namespace

OVTEST(mq_affinity_map, virtio_and_rdma_follow_their_vectors_or_spread)
{
	cpumask_set_cpu(0, &cpu0_mask);
	unsigned int map[NR_CPUS];
	struct blk_mq_queue_map qmap = {.mq_map = map, .nr_queues = 2, .queue_offset = 4};
	static const struct virtio_config_ops with_affinity = {.get_vq_affinity = vq_affinity}, without = {};
	static const struct {
		const char *name;
		bool rdma, op;
		int first_vec, unmasked, comp_vectors;
		unsigned int cpu0;
	} rows[] = {
		{"virtio: every vector masked", false, true, 3, -1, 0, BY_VECTORS},
		{"virtio: the first queue's vector has no mask", false, true, 3, 3, 0, DEFAULT_MAP},
		{"virtio: no affinity operation", false, false, 3, -1, 0, DEFAULT_MAP},
		{"rdma: every vector masked", true, true, 0, -1, 2, BY_VECTORS},
		{"rdma: the first queue's vector past the device's", true, true, 2, -1, 2, DEFAULT_MAP},
		{"rdma: a vector below 0", true, true, -1, -1, 2, DEFAULT_MAP},
		{"rdma: no mask for the first queue's vector", true, true, 0, 0, 2, DEFAULT_MAP},
		{"rdma: no affinity operation", true, false, 0, -1, 2, DEFAULT_MAP},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		unmasked = r.unmasked;
		map[0] = 77;
		if (r.rdma) {
			struct ib_device dev = {};
			dev.num_comp_vectors = r.comp_vectors;
			if (r.op)
				dev.ops.get_vector_affinity = vector_affinity;
			EXPECT_EQ(blk_mq_rdma_map_queues(&qmap, &dev, r.first_vec), 0);
		} else {
			struct virtio_device vdev = {};
			vdev.config = r.op ? &with_affinity : &without;
			EXPECT_EQ(blk_mq_virtio_map_queues(&qmap, &vdev, r.first_vec), 0);
		}
		EXPECT_EQ(map[0], r.cpu0);
	}
	t->context = nullptr;
}
