// DMA channels from the device tree (tests/unit/drivers/of/of-socperiph.dts):
// clients without names or without "dmas", entries of one name tried in
// turn, a controller not registered yet, a translation error that ends the
// search, and a request router rewriting the specifier.
#include "../of/socperiph_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of_dma.h>

namespace {

struct dma_chan chans[8];
int busy_arg; // the argument whose translation fails with -EBUSY
int freed_routes;

struct dma_chan *xlate(struct of_phandle_args *spec, struct of_dma *)
{
	if (spec->args_count != 1 || spec->args[0] >= 8)
		return nullptr;
	if (int(spec->args[0]) == busy_arg)
		return static_cast<struct dma_chan *>(ERR_PTR(-EBUSY));
	return spec->args[0] == 5 ? nullptr : &chans[spec->args[0]];
}

void *route(struct of_phandle_args *spec, struct of_dma *)
{
	spec->np = of_find_node_by_path("/dmac0");
	spec->args[0] = 6;
	return &freed_routes;
}

void route_free(struct device *, void *data)
{
	++*static_cast<int *>(data);
}

struct dma_router router = {.dev = nullptr, .route_free = route_free};

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

struct dma_chan *request(const char *path, const char *name)
{
	return of_dma_request_slave_channel(node(path), name);
}

// The controllers registered for one test.
struct controllers {
	controllers()
	{
		busy_arg = -1;
		freed_routes = 0;
		of_dma_controller_register(node("/dmac0"), xlate, nullptr);
	}
	~controllers()
	{
		of_dma_controller_free(node("/dmac0"));
		of_dma_controller_free(node("/dmac1"));
		of_dma_controller_free(node("/dmarouter"));
	}
};

} // namespace

OVTEST(of_dma, clients_without_names_or_entries)
{
	socperiph::board b;
	controllers c;
	const struct {
		const char *path, *name;
		const char *logged;
	} rows[] = {
		{"/dma-client-unnamed", "rx",
		 "of_dma_request_slave_channel: dma-names property of node "
		 "'/dma-client-unnamed' missing or empty"},
		{"/dmac0", "rx", nullptr},
		{"/dma-client", nullptr, "of_dma_request_slave_channel: not enough information provided"},
		{"/dma-client", "none", nullptr},
	};
	for (const auto &row : rows) {
		ovtest_capture_start();
		EXPECT_EQ(PTR_ERR(request(row.path, row.name)), -ENODEV);
		ovtest_capture_stop();
		if (row.logged)
			EXPECT_LOGGED(row.logged);
	}
	ovtest_capture_start();
	EXPECT_EQ(of_dma_controller_register(nullptr, xlate, nullptr), -EINVAL);
	EXPECT_EQ(of_dma_router_register(node("/dmarouter"), route, nullptr), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("of_dma_controller_register: not enough information provided");
}

OVTEST(of_dma, entries_of_one_name_in_turn)
{
	socperiph::board b;
	controllers c;
	struct dma_chan *first = request("/dma-client-pair", "rx");
	struct dma_chan *second = request("/dma-client-pair", "rx");
	EXPECT_TRUE((first == &chans[1] && second == &chans[2]) || (first == &chans[2] && second == &chans[1]));
	EXPECT_EQ(request("/dma-client-pair", "rx"), first);

	// A controller not there yet, unless another entry of the name answers.
	EXPECT_EQ(PTR_ERR(request("/dma-client", "tx")), -EPROBE_DEFER);
	EXPECT_EQ(PTR_ERR(request("/dma-client-waiting", "rx")), -EPROBE_DEFER);
	of_dma_controller_register(node("/dmac1"), xlate, nullptr);
	EXPECT_EQ(request("/dma-client", "tx"), &chans[3]);

	// An error ends the search even where a later entry would match.
	busy_arg = 1;
	struct dma_chan *a = request("/dma-client-pair", "rx"), *z = request("/dma-client-pair", "rx");
	EXPECT_TRUE((PTR_ERR(a) == -EBUSY && z == &chans[2]) || (a == &chans[2] && PTR_ERR(z) == -EBUSY));
}

OVTEST(of_dma, request_router)
{
	socperiph::board b;
	controllers c;
	ASSERT_EQ(of_dma_router_register(node("/dmarouter"), route, &router), 0);
	struct dma_chan *chan = request("/dma-client", "routed");
	ASSERT_EQ(chan, &chans[6]);
	EXPECT_EQ(chan->router, &router);
	EXPECT_EQ(chan->route_data, static_cast<void *>(&freed_routes));
	chan->router = nullptr;
	chan->route_data = nullptr;

	// The controller behind the router is gone: the route is given back.
	of_dma_controller_free(node("/dmac0"));
	EXPECT_EQ(PTR_ERR(request("/dma-client", "routed")), -EPROBE_DEFER);
	EXPECT_EQ(freed_routes, 1);
}
