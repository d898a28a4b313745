// The second test instance (devlink-obj) for the length of a case, with
// the requests that name it.
#pragma once

#include "devlink_fixture.h"

#include <tests/fixtures/devlink/devlink_objects.h>

namespace dlobj {

struct instance {
	struct devlink *dl;
	explicit instance(struct net *net = &init_net, unsigned int n = 0) : dl(devlinkobj::create(net, n)) {}
	~instance()
	{
		if (dl)
			devlinkobj::destroy(dl);
	}
	devlinkobj::instance *operator->() { return devlinkobj::of(dl); }
	instance(const instance &) = delete;
};

// A request naming the instance.
inline dltest::nlreq req(unsigned int n = 0)
{
	dltest::nlreq r;
	char name[24] = "devlink-obj.0";
	name[12] = char('0' + n);
	return r.handle("platform", name), r;
}

} // namespace dlobj
