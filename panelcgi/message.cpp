// The 20-byte record sent to the application.
#include "controls.h"

#include <cstring>

namespace {

void Put16(uint8_t *out, uint16_t v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t *out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v));
    Put16(out + 2, static_cast<uint16_t>(v >> 16));
}

// Mouse coordinates carry the screen number as a multiple of 10000; each
// coordinate above the screen's threshold loses that offset.
uint16_t RemoveScreenOffset(uint16_t &x, uint32_t &y)
{
    for (uint16_t screen = 4; screen >= 2; --screen) {
        const uint32_t offset = 10000u * (screen - 1);
        const bool xOver = x >= offset;
        const bool yOver = y >= offset;
        if (xOver || yOver) {
            if (xOver)
                x = static_cast<uint16_t>(x - offset);
            if (yOver)
                y -= offset;
            return screen;
        }
    }
    return 1;
}

} // namespace

void EncodeKeyMessage(const KeyMessage &msg, uint8_t out[KeyMessageSize])
{
    Put32(out + 0, msg.Magic);
    Put16(out + 4, msg.Type);
    Put16(out + 6, msg.Aux);
    Put16(out + 8, msg.TextLen);
    Put16(out + 10, msg.Index);
    Put32(out + 12, msg.Param);
    Put32(out + 16, msg.Command);
}

KeyMessage BuildKeyMessage(const SocketCall &call)
{
    KeyMessage msg;
    if (call.MouseMode != 0) {
        uint16_t x = static_cast<uint16_t>(call.Command);
        uint32_t y = static_cast<uint32_t>(call.Param);
        msg.Type = TypeMouse;
        msg.Aux = RemoveScreenOffset(x, y);
        msg.Index = call.I;
        msg.Param = y;
        msg.Command = x + (call.MouseMode == 2 ? MouseUpdateFlag : 0);
        return msg;
    }
    msg.Type = TypeOther;
    msg.Command = call.Command;
    msg.Param = static_cast<uint32_t>(call.Param);
    msg.Index = call.I;
    if (call.Command == CmdLogText) {
        msg.Aux = call.S;
        msg.TextLen = static_cast<uint16_t>(strnlen(call.Text, LogNameMax) + 1);
        msg.Index = call.P;
    }
    return msg;
}
