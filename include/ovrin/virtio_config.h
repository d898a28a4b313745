// A virtio device as the block layer's queue mapping sees it: its
// configuration operations, of which it reads the interrupt affinity of
// a virtqueue (the operation is optional; null: the transport has none).
// No virtio transport is built for these boards; a driver brought in
// fills these in.
#pragma once

#include <ovrin/types.h>

struct cpumask;
struct virtio_device;

struct virtio_config_ops {
	// The CPUs the virtqueue index's interrupt is steered to, or null.
	const struct cpumask *(*get_vq_affinity)(struct virtio_device *vdev, int index);
};

struct virtio_device {
	int index;
	const struct virtio_config_ops *config;
};
