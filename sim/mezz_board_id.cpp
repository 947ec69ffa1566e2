#include "sim/mezz_board_id.h"
#include "sim/clock.h"
#include "sim/trace.h"

#include <cstdio>

namespace sim {

namespace {

constexpr const char *kSource = "mezz-id";

} // namespace

MezzBoardIdDevice::~MezzBoardIdDevice()
{
    if (started_)
        violation("the transaction never ended with a STOP");
}

void MezzBoardIdDevice::violation(const char *what)
{
    ++violations_;
    trace_.eventf(kSource, "! %s", what);
}

void MezzBoardIdDevice::scl_edge(bool scl)
{
    const uint64_t now = clock_.now_ns();
    const uint64_t phase = now - scl_edge_ns_;
    const uint64_t needed = scl ? kMinLowNs : kMinHighNs;
    if (scl_edge_seen_ && phase < needed) {
        char what[112];
        snprintf(what, sizeof what, "SCL %s for %.3f us: standard-mode I2C needs at least %.1f us", scl ? "low" : "high",
                 static_cast<double>(phase) / 1000.0, static_cast<double>(needed) / 1000.0);
        violation(what);
    }
    scl_edge_seen_ = true;
    scl_edge_ns_ = now;
}

void MezzBoardIdDevice::lines(bool sda, bool scl)
{
    if (scl != scl_)
        scl_edge(scl);
    if (scl && scl_ && sda != sda_) {
        sda_ = sda;
        start_or_stop(sda);
        return;
    }
    if (scl && !scl_) {
        rose_ = true;
        sample_ = sda;
        if (phase_ == Phase::Read && !pull_low_ && !sda)
            violation("SDA low while the device sends a 1: the master drives SDA against it");
    } else if (!scl && scl_ && rose_) {
        rose_ = false;
        clock(sample_);
    }
    sda_ = sda;
    scl_ = scl;
}

void MezzBoardIdDevice::start_or_stop(bool sda)
{
    if (started_ && bit_ != 0) {
        char what[96];
        snprintf(what, sizeof what, "SDA %s while SCL is high after %d clocks of a byte", sda ? "rose" : "fell", bit_);
        violation(what);
    }
    rose_ = false;
    bit_ = 0;
    pull_low_ = false;
    if (!sda) {
        trace_.event(kSource, started_ ? "repeated START" : "START");
        if (!started_)
            clocks_ = 0;
        started_ = true;
        phase_ = Phase::Address;
        shift_ = 0;
    } else {
        trace_.eventf(kSource, "STOP (%d clocks since the START)", clocks_);
        started_ = false;
        phase_ = Phase::Idle;
    }
}

void MezzBoardIdDevice::clock(bool bit)
{
    if (!started_)
        return;
    ++clocks_;
    switch (phase_) {
    case Phase::Idle:
    case Phase::Ignore:
        return;
    case Phase::Address:
    case Phase::Write:
        shift_ = static_cast<uint8_t>(shift_ << 1 | (bit ? 1 : 0));
        if (++bit_ < 8)
            return;
        if (phase_ == Phase::Address) {
            reading_ = (shift_ & 1) != 0;
            acked_ = (shift_ >> 1) == kAddress;
            trace_.eventf(kSource, "address 0x%02x (%s) %s", shift_, reading_ ? "read" : "write",
                          acked_ ? "ACK" : "not this device: NACK");
            phase_ = Phase::AddressAck;
        } else if (!pointer_set_) {
            acked_ = shift_ == 0;
            pointer_set_ = acked_;
            pointer_ = shift_;
            trace_.eventf(kSource, "register pointer 0x%02x %s", shift_, acked_ ? "ACK" : "(no such register): NACK");
            phase_ = Phase::WriteAck;
        } else {
            acked_ = false;
            trace_.eventf(kSource, "data byte 0x%02x for register 0x%02x: read-only, NACK", shift_, pointer_);
            phase_ = Phase::WriteAck;
        }
        pull_low_ = acked_;
        return;
    case Phase::AddressAck:
    case Phase::WriteAck:
        pull_low_ = false;
        bit_ = 0;
        shift_ = 0;
        if (!acked_) {
            phase_ = Phase::Ignore;
        } else if (phase_ == Phase::AddressAck && reading_) {
            phase_ = Phase::Read;
            shift_ = id_register_;
            pull_low_ = (shift_ & 0x80) == 0;
        } else {
            if (phase_ == Phase::AddressAck)
                pointer_set_ = false;
            phase_ = Phase::Write;
        }
        return;
    case Phase::Read:
        if (++bit_ < 8) {
            pull_low_ = ((shift_ >> (7 - bit_)) & 1) == 0;
            return;
        }
        pull_low_ = false;
        phase_ = Phase::ReadAck;
        return;
    case Phase::ReadAck:
        bit_ = 0;
        trace_.eventf(kSource, "sent register 0x%02x = 0x%02x, master %s", pointer_, shift_, bit ? "NACK" : "ACK");
        if (bit) {
            phase_ = Phase::Ignore;
        } else {
            phase_ = Phase::Read;
            pull_low_ = (shift_ & 0x80) == 0;
        }
        return;
    }
}

} // namespace sim
