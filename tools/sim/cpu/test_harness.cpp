// The in-memory Bus used by the core's tests.
#include "test_harness.h"

namespace simtest {

sim::BusStatus TestBus::read(uint32_t addr, unsigned size, uint32_t &value)
{
    bus_reads++;
    if (in_ram(addr, size)) {
        value = 0;
        std::memcpy(&value, &ram[addr], size);
        return sim::BusStatus::ok;
    }
    if (in_dev(addr)) {
        value = dev_value;
        return sim::BusStatus::ok;
    }
    return sim::BusStatus::abort;
}

sim::BusStatus TestBus::write(uint32_t addr, unsigned size, uint32_t value)
{
    if (in_ram(addr, size)) {
        std::memcpy(&ram[addr], &value, size);
        return sim::BusStatus::ok;
    }
    if (in_dev(addr)) {
        dev_writes.emplace_back(addr, value);
        return sim::BusStatus::ok;
    }
    return sim::BusStatus::abort;
}

uint8_t *TestBus::ram_page(uint32_t addr)
{
    if (!in_ram(addr & ~0xfffu, 4096))
        return nullptr;
    return &ram[addr & ~0xfffu];
}

} // namespace simtest
