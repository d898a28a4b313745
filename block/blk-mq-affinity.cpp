// Queue maps that follow a virtio or RDMA device's interrupt vectors: each
// CPU submits to the queue whose vector (the queue's index plus the first
// vector) is steered to it, the last such queue when several are.  A
// device that cannot tell a vector's CPUs gets the default spread.
#include <ovrin/blk-mq.h>
#include <ovrin/cpumask.h>
#include <ovrin/virtio_config.h>

#include <ovrin/ib_verbs.h>

namespace {

// Every queue's CPUs from mask_of(vector); the default map as soon as one
// vector has none.
template <typename F>
int map_by_vectors(struct blk_mq_queue_map *qmap, int first_vec, F mask_of)
{
	for (unsigned int queue = 0; queue < qmap->nr_queues; queue++) {
		const struct cpumask *mask = mask_of(first_vec + int(queue));
		if (!mask)
			return blk_mq_map_queues(qmap);
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			if (cpumask_test_cpu(cpu, mask))
				qmap->mq_map[cpu] = qmap->queue_offset + queue;
	}
	return 0;
}

} // namespace

extern "C" int blk_mq_virtio_map_queues(struct blk_mq_queue_map *qmap, struct virtio_device *vdev, int first_vec)
{
	if (!vdev->config->get_vq_affinity)
		return blk_mq_map_queues(qmap);
	return map_by_vectors(qmap, first_vec, [vdev](int vec) { return vdev->config->get_vq_affinity(vdev, vec); });
}

extern "C" int blk_mq_rdma_map_queues(struct blk_mq_queue_map *qmap, struct ib_device *dev, int first_vec)
{
	return map_by_vectors(qmap, first_vec, [dev](int vec) { return ib_get_vector_affinity(dev, vec); });
}
