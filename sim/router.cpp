#include "sim/router.h"
#include "sim/gpio.h"
#include "sim/trace.h"

namespace sim {

int SpiRouter::mode() const { return static_cast<int>((bank5_.levels() >> 24) & 7u); }

void SpiRouter::lines_changed()
{
    const int m = mode();
    if (m == last_mode_)
        return;
    last_mode_ = m;
    const SpiTarget *t = target();
    trace_.eventf("router", "mode %d: port 1 reaches %s", m, t != nullptr ? t->name().c_str() : "nothing");
}

} // namespace sim
