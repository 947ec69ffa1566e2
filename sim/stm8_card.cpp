#include "sim/stm8_card.h"
#include "sim/board_desc.h"
#include "sim/clock.h"
#include "sim/state.h"
#include "sim/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace sim {

namespace {

constexpr uint8_t kSync = 0x7F;
constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
constexpr uint8_t kGet = 0x00;
constexpr uint8_t kRead = 0x11;
constexpr uint8_t kWrite = 0x31;
constexpr uint8_t kGo = 0x21;
constexpr uint8_t kErase = 0x43;
// ERASE's sector: 1 KB of flash.
constexpr uint32_t kSectorSize = 0x400;
// GET: the number of bytes that follow less one, the version, then the commands.
constexpr uint8_t kGetCommands[] = {0x00, 0x11, 0x21, 0x31, 0x43};
constexpr uint32_t kWriteMax = 128;
constexpr uint32_t kBytesPerLine = 16;

bool inside(const Stm8Card::Region &r, uint32_t address) { return address >= r.start && address - r.start < r.size; }

} // namespace

std::string Stm8Card::routines_marker(uint8_t version)
{
    char text[48];
    snprintf(text, sizeof text, "stand-in E_W routines 32K ver %x.%x", version >> 4, version & 0xF);
    return text;
}

Stm8Card::Stm8Card(int slot, const Config &config, Clock &clock, Trace &trace, StateDir &state)
    : slot_(slot), config_(config), clock_(clock), trace_(trace), state_(state), source_("slot" + std::to_string(slot) + ".stm8"),
      ram_(kRam.size, 0x00), eeprom_(kEeprom.size, 0x00), option_(kOption.size, 0x00), flash_(kFlash.size, 0x00)
{
    // As shipped: each option byte beside its complement, the BootLoad pair clear.
    for (uint32_t i = 2; i < 0x0F; i += 2)
        option_[i] = 0xFF;
    if (config_.bootload_option) {
        option_[0x7E] = 0x55;
        option_[0x7F] = 0xAA;
    }
    if (config_.programmed) {
        // A reset vector: the bootloader takes the card for programmed.
        const uint8_t vector[4] = {0x82, 0x00, 0x80, 0x80};
        memcpy(flash_.data(), vector, sizeof vector);
    }
    load(kFlash, flash_);
    load(kEeprom, eeprom_);
    load(kOption, option_);
}

std::string Stm8Card::name() const { return "STM8 slot " + std::to_string(slot_); }

std::string Stm8Card::file(const Region &r) const
{
    const char *base = &r == &kFlash ? "flash" : &r == &kEeprom ? "eeprom" : "option";
    return "slot" + std::to_string(slot_) + "/" + base + ".hex";
}

std::vector<uint8_t> &Stm8Card::memory(const Region &r)
{
    if (&r == &kRam)
        return ram_;
    if (&r == &kEeprom)
        return eeprom_;
    if (&r == &kOption)
        return option_;
    return flash_;
}

void Stm8Card::load(const Region &r, std::vector<uint8_t> &mem)
{
    const std::string name = file(r);
    const auto saved = state_.read(name);
    if (!saved) {
        saved_ = false;
        return;
    }
    std::istringstream in(*saved);
    std::string line;
    int number = 0;
    auto refuse = [&](const std::string &what) {
        throw BoardError(state_.folder() + "/" + name + ":" + std::to_string(number) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++number;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        char *end = nullptr;
        const unsigned long address = strtoul(line.c_str() + first, &end, 16);
        if (end == line.c_str() + first || *end != ':')
            refuse("expected 'address: bytes', found '" + line + "'");
        std::istringstream bytes(end + 1);
        std::string word;
        unsigned long at = address;
        while (bytes >> word) {
            char *stop = nullptr;
            const unsigned long v = strtoul(word.c_str(), &stop, 16);
            if (*stop != '\0' || v > 0xFF || word.size() > 2)
                refuse("'" + word + "' is not a hex byte");
            if (at < r.start || at - r.start >= r.size) {
                char where[16];
                snprintf(where, sizeof where, "0x%04lx", at);
                refuse("address " + std::string(where) + " is outside the " + r.name);
            }
            mem[at - r.start] = static_cast<uint8_t>(v);
            ++at;
        }
    }
    // A file edited by hand is saved whole at the next write.
    saved_ = saved_ && *saved == text(r, 0, r.size / kBytesPerLine);
}

std::string Stm8Card::text(const Region &r, uint32_t first, uint32_t last)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const auto &mem = memory(r);
    std::string out;
    if (first == 0) {
        char header[96];
        snprintf(header, sizeof header, "# STM8 of slot %d, %s 0x%04x-0x%04x: address, then %u bytes\n", slot_, r.name,
                 r.start, r.start + r.size - 1, kBytesPerLine);
        out += header;
    }
    for (uint32_t line = first; line < last; ++line) {
        const uint32_t at = line * kBytesPerLine;
        const uint32_t address = r.start + at;
        for (int shift = 12; shift >= 0; shift -= 4)
            out += kHex[(address >> shift) & 0xF];
        out += ':';
        for (uint32_t i = 0; i < kBytesPerLine; ++i) {
            out += ' ';
            out += kHex[mem[at + i] >> 4];
            out += kHex[mem[at + i] & 0xF];
        }
        out += '\n';
    }
    return out;
}

void Stm8Card::keep(const Region &r, uint32_t address, uint32_t size)
{
    if (!saved_) {
        StateDir::Files files;
        for (const Region *each : {&kFlash, &kEeprom, &kOption})
            files.emplace_back(file(*each), text(*each, 0, each->size / kBytesPerLine));
        state_.write_together(files);
        saved_ = true;
        return;
    }
    // Every line after the header is as long as the first; text() of line 0 holds the header.
    const uint32_t first = (address - r.start) / kBytesPerLine;
    const uint32_t last = (address - r.start + size + kBytesPerLine - 1) / kBytesPerLine;
    const size_t header = text(r, 0, 0).size();
    const size_t line_size = text(r, 0, 1).size() - header;
    state_.overwrite(file(r), first == 0 ? 0 : header + first * line_size, text(r, first, last));
}

const Stm8Card::Region *Stm8Card::region(uint32_t address) const
{
    for (const Region *r : {&kRam, &kEeprom, &kOption, &kFlash})
        if (inside(*r, address))
            return r;
    return nullptr;
}

uint8_t *Stm8Card::cell(uint32_t address)
{
    const Region *r = region(address);
    return r != nullptr ? &memory(*r)[address - r->start] : nullptr;
}

uint8_t Stm8Card::peek(uint32_t address) const
{
    const uint8_t *c = const_cast<Stm8Card *>(this)->cell(address);
    return c != nullptr ? *c : 0;
}

void Stm8Card::poke(uint32_t address, uint8_t value)
{
    const Region *r = region(address);
    if (r == nullptr)
        return;
    memory(*r)[address - r->start] = value;
    if (r != &kRam)
        keep(*r, address, 1);
}

bool Stm8Card::routines_loaded() const
{
    const std::string marker = routines_marker(config_.version);
    return memcmp(ram_.data() + kRoutinesAddress, marker.data(), marker.size()) == 0;
}

bool Stm8Card::programmed() const { return flash_[0] == 0x82 || flash_[0] == 0xAC; }

bool Stm8Card::bootload_option() const { return option_[0x7E] == 0x55 && option_[0x7F] == 0xAA; }

void Stm8Card::reset_line(bool held)
{
    if (held) {
        if (cpu_ == Cpu::reset)
            return;
        cpu_ = Cpu::reset;
        ++resets_;
        std::fill(ram_.begin(), ram_.end(), 0x00);
        trace_.event(source_, "reset held");
        return;
    }
    if (cpu_ != Cpu::reset)
        return;
    cpu_ = Cpu::starting;
    released_ns_ = clock_.now_ns();
    noted_silent_ = false;
    trace_.event(source_, "reset released: the ROM bootloader starts in 4 ms");
}

void Stm8Card::start()
{
    dr_ = 0x00;
    dr_is_reply_ = false;
    queue_.clear();
    pending_.clear();
    taken_ns_ = 0;
    jump_after_reply_ = false;
    rx_ = Rx::command;
    sync_deadline_ns_ = 0;
    if (!programmed()) {
        cpu_ = Cpu::waiting_sync;
        trace_.event(source_, "blank flash: the bootloader waits for the sync byte");
    } else if (bootload_option()) {
        cpu_ = Cpu::waiting_sync;
        sync_deadline_ns_ = released_ns_ + kStartupNs + kSyncWindowNs;
        trace_.event(source_, "programmed, BootLoad option set: the bootloader waits 1 s for the sync byte");
    } else {
        cpu_ = Cpu::application;
        trace_.event(source_, "programmed, BootLoad option not set: the application runs, the bootloader stays silent");
    }
}

void Stm8Card::update()
{
    const uint64_t now = clock_.now_ns();
    if (cpu_ == Cpu::starting && now >= released_ns_ + kStartupNs)
        start();
    if (cpu_ == Cpu::waiting_sync && sync_deadline_ns_ != 0 && now > sync_deadline_ns_) {
        cpu_ = Cpu::application;
        trace_.event(source_, "no sync byte within 1 s: the application runs");
    }
}

uint8_t Stm8Card::exchange(uint8_t mosi)
{
    update();
    if (cpu_ != Cpu::waiting_sync && cpu_ != Cpu::bootloader) {
        if (!noted_silent_)
            trace_.eventf(source_, "! byte 0x%02x clocked while the bootloader is not listening (%s)", mosi,
                          cpu_ == Cpu::reset ? "held in reset" : cpu_ == Cpu::starting ? "starting" : "application");
        noted_silent_ = true;
        return 0xFF;
    }
    const uint64_t now = clock_.now_ns();
    const uint64_t started = now - std::min(now, byte_ns_());
    if (!pending_.empty()) {
        if (started < busy_until_ns_) {
            // The answer is not loaded yet: the shift register sends what it
            // holds, and the bootloader, busy with the answer, does not take
            // the byte that came in.
            const uint8_t stale = dr_;
            if (programming_)
                trace_.eventf(source_, "! byte clocked %.3f ms before programming ends: stale 0x%02x",
                              static_cast<double>(busy_until_ns_ - started) / 1e6, stale);
            else
                trace_.eventf(source_, "! byte clocked %.1f us before the answer is ready: stale 0x%02x, 0x%02x lost",
                              static_cast<double>(busy_until_ns_ - started) / 1e3, stale, mosi);
            dr_ = mosi;
            return stale;
        }
        dr_ = pending_.front();
        pending_.pop_front();
        dr_is_reply_ = true;
        queue_.assign(pending_.begin(), pending_.end());
        pending_.clear();
    }
    const uint8_t out = dr_;
    const bool was_reply = dr_is_reply_;
    if (!queue_.empty()) {
        dr_ = queue_.front();
        queue_.pop_front();
        dr_is_reply_ = true;
    } else {
        dr_ = mosi;
        dr_is_reply_ = false;
    }
    if (was_reply) {
        // While it sends an answer the bootloader does not read what comes in.
        if (!dr_is_reply_ && jump_after_reply_) {
            jump_after_reply_ = false;
            cpu_ = Cpu::application;
            trace_.eventf(source_, "GO: jumped to 0x%04x, the bootloader no longer listens", jump_address_);
        }
        return out;
    }
    if (taken_ns_ != 0 && now < taken_ns_ + config_.byte_ns) {
        // The byte before is still in the data register: this one overruns it.
        trace_.eventf(source_, "! byte 0x%02x lost: it completed %.1f us after the one before, the bootloader takes "
                               "%.1f us over each",
                      mosi, static_cast<double>(now - taken_ns_) / 1e3, static_cast<double>(config_.byte_ns) / 1e3);
        return out;
    }
    taken_ns_ = now;
    input(mosi);
    return out;
}

void Stm8Card::reply(std::vector<uint8_t> bytes, uint64_t ready_ns)
{
    programming_ = ready_ns != 0;
    busy_until_ns_ = ready_ns != 0 ? ready_ns : clock_.now_ns() + config_.byte_ns;
    pending_.assign(bytes.begin(), bytes.end());
    queue_.clear();
}

void Stm8Card::input(uint8_t byte)
{
    if (cpu_ == Cpu::waiting_sync) {
        if (byte != kSync)
            return;
        if (config_.nack == Nack::sync) {
            trace_.event(source_, "! sync byte refused (fault set in the board description): NACK");
            reply({kNack});
            return;
        }
        cpu_ = Cpu::bootloader;
        rx_ = Rx::command;
        trace_.event(source_, "sync byte: ACK, bootloader connected");
        reply({kAck});
        return;
    }
    auto refuse = [this](const char *why) {
        trace_.eventf(source_, "! %s: NACK", why);
        rx_ = Rx::command;
        reply({kNack});
    };
    switch (rx_) {
    case Rx::command:
        cmd_ = byte;
        rx_ = Rx::complement;
        return;
    case Rx::complement:
        if (byte != static_cast<uint8_t>(cmd_ ^ 0xFF)) {
            char why[64];
            snprintf(why, sizeof why, "command 0x%02x with complement 0x%02x", cmd_, byte);
            refuse(why);
            return;
        }
        command(cmd_);
        return;
    case Rx::address:
        if (addr_count_ < 4) {
            addr_bytes_[static_cast<size_t>(addr_count_++)] = byte;
            return;
        }
        {
            const uint8_t x = static_cast<uint8_t>(addr_bytes_[0] ^ addr_bytes_[1] ^ addr_bytes_[2] ^ addr_bytes_[3]);
            address_ = static_cast<uint32_t>(addr_bytes_[0]) << 24 | static_cast<uint32_t>(addr_bytes_[1]) << 16 |
                       static_cast<uint32_t>(addr_bytes_[2]) << 8 | addr_bytes_[3];
            char why[80];
            if (byte != x) {
                snprintf(why, sizeof why, "address 0x%08x with checksum 0x%02x (0x%02x expected)", address_, byte, x);
                refuse(why);
                return;
            }
            const Region *r = region(address_);
            if (r == nullptr || (cmd_ == kWrite && address_ < kBootloaderRamEnd) || (cmd_ == kGo && r == &kOption)) {
                snprintf(why, sizeof why, "address 0x%08x is %s", address_,
                         r == nullptr       ? "outside the memory map"
                         : r == &kOption    ? "not code to jump to"
                                            : "the bootloader's own RAM");
                refuse(why);
                return;
            }
            if (cmd_ == kGo) {
                go();
                return;
            }
            rx_ = cmd_ == kRead ? Rx::read_count : Rx::write_count;
            reply({kAck});
        }
        return;
    case Rx::read_count:
        count_ = byte;
        rx_ = Rx::read_complement;
        return;
    case Rx::read_complement: {
        const uint32_t n = count_ + 1u;
        const Region *r = region(address_);
        if (byte != static_cast<uint8_t>(count_ ^ 0xFF)) {
            refuse("READ count without its complement");
            return;
        }
        if (address_ + n - r->start > r->size) {
            refuse("READ beyond the end of its memory");
            return;
        }
        std::vector<uint8_t> out{kAck};
        const auto &mem = memory(*r);
        out.insert(out.end(), mem.begin() + (address_ - r->start), mem.begin() + (address_ - r->start + n));
        trace_.eventf(source_, "READ 0x%04x, %u bytes (%s)", address_, n, r->name);
        rx_ = Rx::command;
        reply(out);
        return;
    }
    case Rx::write_count:
        if (byte + 1u > kWriteMax) {
            char why[64];
            snprintf(why, sizeof why, "WRITE of %u bytes (at most %u)", byte + 1u, kWriteMax);
            refuse(why);
            return;
        }
        count_ = byte;
        data_.clear();
        rx_ = Rx::write_data;
        return;
    case Rx::write_data:
        data_.push_back(byte);
        if (data_.size() == count_ + 2u) {
            rx_ = Rx::command;
            finish_write();
        }
        return;
    case Rx::erase_count:
        count_ = byte;
        data_.clear();
        rx_ = byte == 0xFF ? Rx::erase_global : Rx::erase_codes;
        return;
    case Rx::erase_global:
        rx_ = Rx::command;
        if (byte != 0x00) {
            refuse("global ERASE 0xff without its complement 0x00");
            return;
        }
        {
            std::vector<uint8_t> all;
            for (uint32_t code = 0; code < kFlash.size / kSectorSize; ++code)
                all.push_back(static_cast<uint8_t>(code));
            erase(all);
        }
        return;
    case Rx::erase_codes:
        data_.push_back(byte);
        if (data_.size() == count_ + 2u) {
            rx_ = Rx::command;
            finish_erase();
        }
        return;
    }
}

void Stm8Card::finish_erase()
{
    uint8_t check = count_;
    for (uint32_t i = 0; i <= count_; ++i)
        check = static_cast<uint8_t>(check ^ data_[i]);
    auto refuse = [this](const char *why) {
        trace_.eventf(source_, "! %s: NACK", why);
        reply({kNack});
    };
    char why[96];
    if (data_[count_ + 1u] != check) {
        snprintf(why, sizeof why, "ERASE checksum 0x%02x, 0x%02x expected", data_[count_ + 1u], check);
        refuse(why);
        return;
    }
    for (uint32_t i = 0; i <= count_; ++i)
        if (data_[i] >= kFlash.size / kSectorSize) {
            snprintf(why, sizeof why, "ERASE of sector 0x%02x (the flash has sectors 0x00-0x%02x)", data_[i],
                     kFlash.size / kSectorSize - 1);
            refuse(why);
            return;
        }
    erase(std::vector<uint8_t>(data_.begin(), data_.begin() + count_ + 1));
}

void Stm8Card::erase(const std::vector<uint8_t> &codes)
{
    if (!routines_loaded()) {
        trace_.eventf(source_, "! ERASE without the erase/write routines for version %x.%x in RAM: NACK",
                      config_.version >> 4, config_.version & 0xF);
        reply({kNack});
        return;
    }
    for (uint8_t code : codes) {
        const uint32_t start = code * kSectorSize;
        std::fill(flash_.begin() + start, flash_.begin() + start + kSectorSize, 0x00);
        keep(kFlash, kFlash.start + start, kSectorSize);
    }
    const uint64_t cycles = codes.size() * (kSectorSize / kWriteMax);
    trace_.eventf(source_, "ERASE %zu flash sector%s from 0x%04x: %.2f ms", codes.size(), codes.size() == 1 ? "" : "s",
                  kFlash.start + codes.front() * kSectorSize,
                  static_cast<double>(cycles * kProgramNsPerCycle) / 1e6);
    reply({kAck}, clock_.now_ns() + cycles * kProgramNsPerCycle);
}

void Stm8Card::go()
{
    rx_ = Rx::command;
    jump_address_ = address_;
    jump_after_reply_ = true;
    reply({kAck});
}

void Stm8Card::command(uint8_t cmd)
{
    const bool faulted = (cmd == kGet && config_.nack == Nack::get) || (cmd == kRead && config_.nack == Nack::read) ||
                         (cmd == kWrite && config_.nack == Nack::write);
    rx_ = Rx::command;
    if (faulted) {
        trace_.eventf(source_, "! command 0x%02x refused (fault set in the board description): NACK", cmd);
        reply({kNack});
        return;
    }
    if (cmd == kGet) {
        trace_.eventf(source_, "GET: version 0x%02x", config_.version);
        std::vector<uint8_t> out{kAck, static_cast<uint8_t>(sizeof kGetCommands), config_.version};
        out.insert(out.end(), std::begin(kGetCommands), std::end(kGetCommands));
        out.push_back(kAck);
        reply(out);
        return;
    }
    if (cmd == kRead || cmd == kWrite || cmd == kGo) {
        addr_count_ = 0;
        rx_ = Rx::address;
        reply({kAck});
        return;
    }
    if (cmd == kErase) {
        rx_ = Rx::erase_count;
        reply({kAck});
        return;
    }
    trace_.eventf(source_, "! command 0x%02x is not one of this bootloader's: NACK", cmd);
    reply({kNack});
}

void Stm8Card::finish_write()
{
    const uint32_t n = count_ + 1u;
    const Region *r = region(address_);
    auto refuse = [this](const std::string &why) {
        trace_.eventf(source_, "! %s: NACK", why.c_str());
        reply({kNack});
    };
    char why[120];
    if (n > kWriteMax) {
        snprintf(why, sizeof why, "WRITE of %u bytes (at most %u)", n, kWriteMax);
        refuse(why);
        return;
    }
    if (address_ + n - r->start > r->size) {
        snprintf(why, sizeof why, "WRITE 0x%04x, %u bytes, beyond the end of the %s", address_, n, r->name);
        refuse(why);
        return;
    }
    if (r != &kRam && !routines_loaded()) {
        snprintf(why, sizeof why, "WRITE 0x%04x to the %s without the erase/write routines for version %x.%x in RAM",
                 address_, r->name, config_.version >> 4, config_.version & 0xF);
        refuse(why);
        return;
    }
    uint8_t check = count_;
    auto &mem = memory(*r);
    for (uint32_t i = 0; i < n; ++i) {
        check = static_cast<uint8_t>(check ^ data_[i]);
        if (std::find(config_.stuck.begin(), config_.stuck.end(), address_ + i) != config_.stuck.end()) {
            trace_.eventf(source_, "! cell 0x%04x keeps 0x%02x (fault set in the board description)", address_ + i,
                          mem[address_ + i - r->start]);
            continue;
        }
        mem[address_ + i - r->start] = data_[i];
    }
    if (r != &kRam)
        keep(*r, address_, n);
    const uint8_t sent = data_[n];
    const uint8_t answer = sent == check ? kAck : kNack;
    if (answer == kNack)
        trace_.eventf(source_, "! WRITE 0x%04x, %u bytes: checksum 0x%02x, 0x%02x expected: data stored, NACK", address_,
                      n, sent, check);
    if (r == &kRam) {
        if (answer == kAck)
            trace_.eventf(source_, "WRITE 0x%04x, %u bytes (RAM)", address_, n);
        reply({answer});
        return;
    }
    const uint64_t cycles = n == kWriteMax && address_ % kWriteMax == 0 ? 1 : n;
    reply({answer}, clock_.now_ns() + cycles * kProgramNsPerCycle);
    if (answer == kAck)
        trace_.eventf(source_, "WRITE 0x%04x, %u bytes (%s): programming %.2f ms", address_, n, r->name,
                      static_cast<double>(cycles * kProgramNsPerCycle) / 1e6);
}

} // namespace sim
