// An RDMA device as the block layer's queue mapping sees it: its count of
// completion vectors and the operation that tells a vector's interrupt
// affinity (optional; null: the driver has none).  No RDMA driver is
// built for these boards; one brought in fills these in.
#pragma once

#include <ovrin/types.h>

struct cpumask;
struct ib_device;

struct ib_device_ops {
	const struct cpumask *(*get_vector_affinity)(struct ib_device *ibdev, int comp_vector);
};

struct ib_device {
	int num_comp_vectors;
	struct ib_device_ops ops;
};

// The CPUs the completion vector's interrupt is steered to; null for a
// vector outside the device's range or a device that cannot tell.
static inline const struct cpumask *ib_get_vector_affinity(struct ib_device *device, int comp_vector)
{
	if (comp_vector < 0 || comp_vector >= device->num_comp_vectors || !device->ops.get_vector_affinity)
		return nullptr;
	return device->ops.get_vector_affinity(device, comp_vector);
}
