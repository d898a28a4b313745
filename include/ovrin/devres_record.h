// A getter's result held by a device until it unbinds (or the matching
// managed put): a managed record of one pointer, released by release.
// Nothing is recorded for an error or a null result, which is returned
// as it is.
#pragma once

#include <ovrin/device.h>
#include <ovrin/err.h>

template <typename T, typename Get>
T *devm_record(struct device *dev, dr_release_t release, Get get)
{
	auto **ptr = static_cast<T **>(devres_alloc(release, sizeof(T *), GFP_KERNEL));
	if (!ptr)
		return static_cast<T *>(ERR_PTR(-ENOMEM));
	T *obj = get();
	if (IS_ERR_OR_NULL(obj)) {
		devres_free(ptr);
		return obj;
	}
	*ptr = obj;
	devres_add(dev, ptr);
	return obj;
}
