// The SoC's physical address space as /dev/mem exposes it.  Device models
// claim ranges; a mapping made through mmap reserves host address space that
// is never readable, so only the seam's load and store reach the devices and
// a stray dereference in a program faults as it would on a wrong address.
#pragma once

#include "sim/device.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Trace;

class PhysicalBus {
public:
    explicit PhysicalBus(Trace &trace) : trace_(trace) {}
    ~PhysicalBus();
    PhysicalBus(const PhysicalBus &) = delete;
    PhysicalBus &operator=(const PhysicalBus &) = delete;

    void claim(uint64_t base, uint64_t size, MemDevice *device);

    // Host address of a new mapping of [phys, phys + length), or null.
    void *map(uint64_t phys, size_t length);
    // Physical start of the mapping that is exactly [addr, addr + length).
    std::optional<uint64_t> mapping(const void *addr, size_t length) const;
    // False when [addr, addr + length) is not exactly one mapping.
    bool unmap(void *addr, size_t length);

    uint32_t load(const volatile uint32_t *addr);
    void store(volatile uint32_t *addr, uint32_t value);

private:
    struct Region {
        uint64_t base;
        uint64_t size;
        MemDevice *device;
    };
    struct Mapping {
        uintptr_t host;
        size_t length;
        uint64_t phys;
    };

    uint64_t translate(const volatile uint32_t *addr, const char *what, uint32_t value);
    const Region *region(uint64_t phys) const;

    Trace &trace_;
    std::vector<Region> regions_;
    std::vector<Mapping> mappings_;
};

} // namespace sim
