// Seams between the processor core and the board.
//
// The core (tools/sim/cpu) knows nothing of the SoC: it sees physical memory
// through a Bus, interrupt lines through two levels it is told about, and time
// as a cycle count it advances itself.  The board (tools/sim/board) owns RAM,
// the device models, the event queue and the main loop.
//
// Layers: Machine (board) -> Cpu::run(limit) -> Bus for every access that
// misses the core's direct RAM window.
#pragma once

#include <cstdint>
#include <cstddef>

namespace sim {

// Result of a bus access.  A failed access becomes an external abort in the
// core (data abort or prefetch abort with the external-abort fault status).
enum class BusStatus : uint8_t { ok, abort };

class Bus {
public:
    virtual ~Bus() = default;

    // Accesses of 1, 2 or 4 bytes at a physical address.  Alignment has already
    // been handled by the core (ARMv5 rotated word loads, etc.): addr is aligned
    // to size here.
    virtual BusStatus read(uint32_t addr, unsigned size, uint32_t &value) = 0;
    virtual BusStatus write(uint32_t addr, unsigned size, uint32_t value) = 0;

    // A host pointer to the RAM page holding addr, or null when addr is not
    // plain RAM.  The core caches these pointers per 4 KiB page and reads and
    // writes RAM through them directly; the board must keep them valid for the
    // life of the machine.
    virtual uint8_t *ram_page(uint32_t addr) = 0;
};

// What ended a call of Cpu::run.
enum class StopReason : uint8_t {
    limit,  // the cycle limit was reached
    wait,   // wait-for-interrupt with no interrupt pending
    halted, // the board asked the core to stop (request_stop)
    debug,  // a breakpoint or watchpoint (Cpu::debug_event)
    fault,  // the simulation cannot go on (e.g. a jump into nowhere with the MMU off)
};

} // namespace sim
