#include "sim/physmem.h"
#include "sim/trace.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

namespace sim {

PhysicalBus::~PhysicalBus()
{
    for (const auto &m : mappings_)
        ::munmap(reinterpret_cast<void *>(m.host), m.length);
}

void PhysicalBus::claim(uint64_t base, uint64_t size, MemDevice *device) { regions_.push_back({base, size, device}); }

void *PhysicalBus::map(uint64_t phys, size_t length)
{
    void *host = ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (host == MAP_FAILED)
        return nullptr;
    mappings_.push_back({reinterpret_cast<uintptr_t>(host), length, phys});
    return host;
}

std::optional<uint64_t> PhysicalBus::mapping(const void *addr, size_t length) const
{
    const auto host = reinterpret_cast<uintptr_t>(addr);
    for (const auto &m : mappings_)
        if (m.host == host && m.length == length)
            return m.phys;
    return std::nullopt;
}

bool PhysicalBus::unmap(void *addr, size_t length)
{
    const auto host = reinterpret_cast<uintptr_t>(addr);
    for (auto it = mappings_.begin(); it != mappings_.end(); ++it)
        if (it->host == host && it->length == length) {
            ::munmap(addr, length);
            mappings_.erase(it);
            return true;
        }
    return false;
}

const PhysicalBus::Region *PhysicalBus::region(uint64_t phys) const
{
    for (const auto &r : regions_)
        if (phys >= r.base && phys < r.base + r.size)
            return &r;
    return nullptr;
}

uint64_t PhysicalBus::translate(const volatile uint32_t *addr, const char *what, uint32_t value)
{
    const auto host = reinterpret_cast<uintptr_t>(addr);
    for (const auto &m : mappings_)
        if (host >= m.host && host < m.host + m.length) {
            if ((host & 3u) != 0) {
                trace_.eventf("mem", "! unaligned 32-bit %s at physical 0x%08llx: alignment fault", what,
                              static_cast<unsigned long long>(m.phys + (host - m.host)));
                fprintf(stderr, "simulated instrument: unaligned register %s\n", what);
                abort();
            }
            return m.phys + (host - m.host);
        }
    trace_.eventf("mem", "! %s%s at %p outside every mapped window: segmentation fault", what,
                  value != 0 ? " (non-zero value)" : "", const_cast<const uint32_t *>(addr));
    fprintf(stderr, "simulated instrument: register %s at %p outside every mapped window\n", what,
            const_cast<const uint32_t *>(addr));
    abort();
}

uint32_t PhysicalBus::load(const volatile uint32_t *addr)
{
    const uint64_t phys = translate(addr, "load", 0);
    const Region *r = region(phys);
    if (r == nullptr) {
        trace_.eventf("mem", "! load from physical 0x%08llx: no device there", static_cast<unsigned long long>(phys));
        return 0;
    }
    return r->device->load(static_cast<uint32_t>(phys - r->base));
}

void PhysicalBus::store(volatile uint32_t *addr, uint32_t value)
{
    const uint64_t phys = translate(addr, "store", value);
    const Region *r = region(phys);
    if (r == nullptr) {
        trace_.eventf("mem", "! store 0x%08x to physical 0x%08llx: no device there", value,
                      static_cast<unsigned long long>(phys));
        return;
    }
    r->device->store(static_cast<uint32_t>(phys - r->base), value);
}

} // namespace sim
