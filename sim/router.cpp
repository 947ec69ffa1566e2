#include "sim/router.h"
#include "sim/gpio.h"
#include "sim/trace.h"
#include "sim/vcd.h"

namespace sim {

int SpiRouter::mode() const { return static_cast<int>((bank5_.levels() >> 24) & 7u); }

void SpiRouter::dump_to(Vcd &vcd)
{
    vcd_ = &vcd;
    lines_ = vcd.signal("router", "gpio5_24_26", 3);
    vcd.change(0, lines_, static_cast<uint32_t>(mode()));
}

void SpiRouter::lines_changed()
{
    const int m = mode();
    if (vcd_ != nullptr)
        vcd_->change(lines_, static_cast<uint32_t>(m));
    if (m == last_mode_)
        return;
    last_mode_ = m;
    const SpiTarget *t = target();
    trace_.eventf("router", "mode %d: port 1 reaches %s", m, t != nullptr ? t->name().c_str() : "nothing");
}

} // namespace sim
