#include "sim/xp2.h"

#include "sim/clock.h"
#include "sim/state.h"
#include "sim/trace.h"

#include <cstring>
#include <sstream>

namespace sim {

namespace {

constexpr uint8_t kEnable = 0xAC;
constexpr uint8_t kClearDone = 0x24;
constexpr uint8_t kErase = 0xC0;
constexpr uint8_t kRowStart = 0x84;
constexpr uint8_t kProgramRow = 0xE6;
constexpr uint8_t kReadRow = 0x56;
constexpr uint8_t kProgramUsercode = 0x58;
constexpr uint8_t kProgramDone = 0xF4;
constexpr uint8_t kDisable = 0x78;
constexpr uint8_t kRefresh = 0xC4;
constexpr uint8_t kReadId = 0x98;
constexpr uint8_t kReadUsercode = 0xE8;
constexpr uint8_t kPollReady = 0x4A;
constexpr uint8_t kReadStatus = 0x4D;

struct CommandInfo {
    uint8_t opcode;
    const char *name;
    bool background; // only in background programming mode, and not while busy
    bool delayed;    // its reply needs 5 us after the frame
    bool unsettled;  // taken while the XP2 settles after entering or leaving background mode or a refresh
};

constexpr CommandInfo kCommands[] = {
    {kEnable, "enable", false, false, false},
    {kClearDone, "clear DONE", true, false, true}, // the second half of entering background mode
    {kErase, "erase", true, false, false},
    {kRowStart, "row start", true, false, false},
    {kProgramRow, "program row", true, false, false},
    {kReadRow, "read row", true, true, false},
    {kProgramUsercode, "program usercode", true, false, false},
    {kProgramDone, "program DONE", true, false, false},
    {kDisable, "disable", false, false, false},
    {kRefresh, "refresh", false, false, false},
    {kReadId, "read ID", false, false, true},
    {kReadUsercode, "read usercode", false, true, true},
    {kPollReady, "poll ready", false, true, true},
    {kReadStatus, "read status", false, true, true},
};

const CommandInfo *info(uint8_t opcode)
{
    for (const auto &c : kCommands)
        if (c.opcode == opcode)
            return &c;
    return nullptr;
}

constexpr uint64_t kReplyDelayNs = 5000;
constexpr const char *kFlashFile = "xp2/flash.bin";
constexpr const char *kConfigFile = "xp2/config.txt";

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

uint64_t us_key(BoardDescription &desc, const BoardKey &key) { return static_cast<uint64_t>(desc.take_u32(key)) * 1000u; }

uint8_t reverse8(uint8_t v)
{
    uint8_t r = 0;
    for (int b = 0; b < 8; ++b)
        r = static_cast<uint8_t>(r | (((v >> b) & 1u) << (7 - b)));
    return r;
}

constexpr BoardKey kIdcodeKey{"xp2.idcode", "N", "0x01299043",
                              "JEDEC ID the XP2 configuration port answers; the default is the LFXP2-5E's"};
constexpr BoardKey kUsercodeKey{"xp2.usercode", "N", "0x00000000",
                                "XP2 usercode while the state folder holds no saved XP2 contents"};
constexpr BoardKey kDoneKey{"xp2.done", "yes | no", "yes",
                            "XP2 DONE bit while the state folder holds no saved XP2 contents"};
// Lattice's parts with their read security fuse set output all zeros instead
// of the configuration data (the introduction of Lattice's TN1215); the
// usercode still reads on secured parts (Lattice answer 452).  How an XP2
// answers its status then is not published: the model keeps it as it is.
constexpr BoardKey kSecurityKey{"xp2.security", "yes | no", "no",
                                "XP2 security fuse while the state folder holds no saved XP2 contents: rows read "
                                "back as zeros, the ID, usercode and status still read; an erase clears it"};
constexpr BoardKey kEraseMs{"xp2.erase_ms", "N", "3000", "virtual time the XP2 is busy erasing its flash"};
// No Lattice figure for these: the row, usercode and DONE times are the
// model's own (below the first 1 ms ready poll); the settle and refresh times
// are the waits the configuration sequence makes after ENABLE, DISABLE and
// REFRESH.
constexpr BoardKey kRowUs{"xp2.program_row_us", "N", "400", "virtual time the XP2 is busy programming one flash row"};
constexpr BoardKey kUsercodeUs{"xp2.program_usercode_us", "N", "400",
                               "virtual time the XP2 is busy programming the usercode"};
constexpr BoardKey kDoneUs{"xp2.program_done_us", "N", "400", "virtual time the XP2 is busy programming the DONE bit"};
constexpr BoardKey kEnableSettleUs{"xp2.enable_settle_us", "N", "1000",
                                   "virtual time the XP2 settles after ENABLE, refusing every command but the reads "
                                   "and the clear DONE that completes the entry"};
constexpr BoardKey kDisableSettleUs{"xp2.disable_settle_us", "N", "1000",
                                    "virtual time the XP2 settles after DISABLE, refusing every command but the reads"};
constexpr BoardKey kRefreshUs{"xp2.refresh_us", "N", "2000",
                              "virtual time a REFRESH takes to load the configuration; until then only reads are "
                              "taken and the status shows DONE low"};
constexpr BoardKey kEraseFault{"xp2.fault.erase", "none | failed | stuck", "none",
                               "the XP2 reports the erase failed, or never finishes it"};
constexpr BoardKey kUsercodeFault{"xp2.fault.usercode", "none | stuck", "none",
                                  "programming the usercode never finishes"};
constexpr BoardKey kDoneFault{"xp2.fault.done", "none | failed | stuck", "none",
                              "programming the DONE bit is reported failed, or never finishes"};
constexpr BoardKey kRowFault{"xp2.fault.row", "ROW failed | stuck", "none",
                             "programming that flash row (0-1937) is reported failed, or never finishes"};
constexpr BoardKey kStuckBit{"xp2.fault.stuck_bit", "ROW BYTE", "none",
                             "bit 7 of that byte (0-79) of that row never takes its programmed value, so the verify "
                             "fails there"};

// Failure mode keys, "none | failed | stuck" or "none | stuck": 0 none, 1 failed, 2 stuck (never finishes).
int fault_choice(BoardDescription &desc, const BoardKey &key)
{
    const std::string choice = BoardDescription::choices(key)[static_cast<size_t>(desc.take_choice(key))];
    return choice == "failed" ? 1 : choice == "stuck" ? 2 : 0;
}

} // namespace

Xp2Port::Xp2Port(BoardDescription &desc, Clock &clock, Trace &trace, StateDir &state)
    : clock_(clock), trace_(trace), state_(state), idcode_(desc.take_u32(kIdcodeKey)),
      erase_ns_(static_cast<uint64_t>(desc.take_u32(kEraseMs)) * 1000000u), row_ns_(us_key(desc, kRowUs)),
      usercode_ns_(us_key(desc, kUsercodeUs)), done_ns_(us_key(desc, kDoneUs)),
      enable_settle_ns_(us_key(desc, kEnableSettleUs)), disable_settle_ns_(us_key(desc, kDisableSettleUs)),
      refresh_ns_(us_key(desc, kRefreshUs)),
      flash_(static_cast<size_t>(kRows) * kRowBytes, 0)
{
    usercode_ = desc.take_u32(kUsercodeKey);
    flash_done_ = desc.take_bool(kDoneKey);
    security_ = desc.take_bool(kSecurityKey);
    erase_fault_ = static_cast<Fault>(fault_choice(desc, kEraseFault));
    usercode_fault_ = static_cast<Fault>(fault_choice(desc, kUsercodeFault));
    done_fault_ = static_cast<Fault>(fault_choice(desc, kDoneFault));
    for (const auto &e : desc.take_all(kRowFault)) {
        const auto w = BoardDescription::words(e.value);
        uint64_t row = 0;
        if (fault_row_ >= 0 || w.size() != 2 || !BoardDescription::parse_number(w[0], row) || row >= kRows ||
            (w[1] != "failed" && w[1] != "stuck"))
            desc.fail(e, "xp2.fault.row needs one row number (0-1937) and failed or stuck");
        fault_row_ = static_cast<int>(row);
        row_fault_ = w[1] == "failed" ? Fault::failed : Fault::stuck;
    }
    for (const auto &e : desc.take_all(kStuckBit)) {
        const auto w = BoardDescription::words(e.value);
        uint64_t row = 0, byte = 0;
        if (stuck_row_ >= 0 || w.size() != 2 || !BoardDescription::parse_number(w[0], row) ||
            !BoardDescription::parse_number(w[1], byte) || row >= kRows || byte >= kRowBytes)
            desc.fail(e, "xp2.fault.stuck_bit needs one row number (0-1937) and a byte number (0-79)");
        stuck_row_ = static_cast<int>(row);
        stuck_byte_ = static_cast<int>(byte);
    }

    if (const auto saved = state.read(kFlashFile)) {
        if (saved->size() != flash_.size())
            throw BoardError(std::string(kFlashFile) + " in the state folder holds " + std::to_string(saved->size()) +
                             " bytes, not " + std::to_string(flash_.size()));
        memcpy(flash_.data(), saved->data(), flash_.size());
        flash_saved_ = true;
    }
    if (const auto saved = state.read(kConfigFile)) {
        security_ = false; // saved only while set
        std::istringstream in(*saved);
        std::string key, eq, value;
        while (in >> key >> eq >> value) {
            uint64_t n = 0;
            if (key == "usercode" && eq == "=" && BoardDescription::parse_number(value, n) && n <= 0xFFFFFFFFu)
                usercode_ = static_cast<uint32_t>(n);
            else if (key == "done" && eq == "=" && (value == "yes" || value == "no"))
                flash_done_ = value == "yes";
            else if (key == "background" && eq == "=" && (value == "yes" || value == "no"))
                background_ = value == "yes";
            else if (key == "security" && eq == "=" && (value == "yes" || value == "no"))
                security_ = value == "yes";
            else
                throw BoardError(std::string(kConfigFile) + " in the state folder: cannot use '" + key + " " + eq +
                                 " " + value + "'");
        }
    }
    configured_done_ = flash_done_;
}

std::string Xp2Port::config_text() const
{
    char text[96];
    snprintf(text, sizeof text, "usercode = 0x%08x\ndone = %s\nbackground = %s\n%s", usercode_,
             flash_done_ ? "yes" : "no", background_ ? "yes" : "no", security_ ? "security = yes\n" : "");
    return text;
}

// The two files exist together: until the rows are saved a change saves both.
void Xp2Port::keep_config()
{
    if (flash_saved_)
        state_.write(kConfigFile, config_text());
    else
        keep_all();
}

void Xp2Port::keep_all()
{
    state_.write_together({{kFlashFile, std::string(flash_.begin(), flash_.end())}, {kConfigFile, config_text()}});
    flash_saved_ = true;
}

void Xp2Port::keep_row(int row)
{
    if (!flash_saved_) {
        keep_all();
        return;
    }
    const auto at = static_cast<size_t>(row) * kRowBytes;
    state_.overwrite(kFlashFile, at, std::string(flash_.begin() + static_cast<long>(at),
                                                 flash_.begin() + static_cast<long>(at + kRowBytes)));
}

bool Xp2Port::busy() const { return stuck_ || clock_.now_ns() < busy_until_; }

bool Xp2Port::configured() const { return configured_done_ && clock_.now_ns() >= loaded_at_; }

void Xp2Port::settle(uint64_t ns, const char *after)
{
    settle_from_ = clock_.now_ns();
    settle_until_ = settle_from_ + ns;
    settle_after_ = after;
}

void Xp2Port::start_busy(uint64_t ns, Fault fault, const char *what)
{
    busy_until_ = clock_.now_ns() + ns;
    failed_ = fault == Fault::failed;
    stuck_ = fault == Fault::stuck;
    if (fault == Fault::failed)
        trace_.eventf("xp2", "! %s fails (set in the board description)", what);
    if (fault == Fault::stuck)
        trace_.eventf("xp2", "! %s never finishes (set in the board description)", what);
}

void Xp2Port::select(bool idle)
{
    if (idle) {
        idle_wrong_ = false;
        return;
    }
    bytes_.clear();
    reply_.clear();
    early_reply_traced_ = false;
}

uint8_t Xp2Port::exchange(bool idle, uint8_t mosi)
{
    if (idle) {
        // The idle byte clocks with the data line held high.
        if (mosi != 0xFF && !idle_wrong_) {
            idle_wrong_ = true;
            idle_wrong_byte_ = mosi;
        }
        return 0xFF;
    }
    const size_t at = bytes_.size();
    bytes_.push_back(mosi);
    if (at < 4) {
        if (at == 3) {
            frame_end_ns_ = clock_.now_ns();
            command();
        }
        return 0x00;
    }
    const CommandInfo *c = info(bytes_[0]);
    if (c != nullptr && c->delayed && clock_.now_ns() - frame_end_ns_ < kReplyDelayNs) {
        if (!early_reply_traced_)
            trace_.eventf("xp2", "! reply to %s clocked %llu ns after the command, before it is ready", c->name,
                          static_cast<unsigned long long>(clock_.now_ns() - frame_end_ns_));
        early_reply_traced_ = true;
        return 0xFF;
    }
    const size_t i = at - 4;
    return i < reply_.size() ? reply_[i] : 0x00;
}

void Xp2Port::deselect(bool idle)
{
    if (idle) {
        if (idle_wrong_) {
            trace_.eventf("xp2", "! byte 0x%02x where the XP2 takes its idle byte 0xFF%s%s", idle_wrong_byte_,
                          pending_ != 0 ? ": dropped " : "", pending_ != 0 ? info(pending_)->name : "");
            pending_ = 0;
        } else if (pending_ != 0) {
            clocked_in();
        }
        return;
    }
    if (bytes_.size() < 4) {
        trace_.eventf("xp2", "! command frame of %zu bytes ignored", bytes_.size());
        return;
    }
    end_command();
}

void Xp2Port::word_reply(uint32_t word)
{
    // Least significant bit first on the wire.
    reply_ = {reverse8(static_cast<uint8_t>(word)), reverse8(static_cast<uint8_t>(word >> 8)),
              reverse8(static_cast<uint8_t>(word >> 16)), reverse8(static_cast<uint8_t>(word >> 24))};
}

std::vector<uint8_t> Xp2Port::read_back(int row) const
{
    const auto *r = flash_.data() + static_cast<size_t>(row) * kRowBytes;
    return std::vector<uint8_t>(r, r + kRowBytes);
}

void Xp2Port::command()
{
    const uint8_t opcode = bytes_[0];
    const CommandInfo *c = info(opcode);
    if (pending_ != 0) {
        trace_.eventf("xp2", "! %s not followed by its idle byte: dropped", info(pending_)->name);
        pending_ = 0;
    }
    if (c == nullptr) {
        trace_.eventf("xp2", "! unknown command 0x%02x", opcode);
        bytes_[0] = 0;
        return;
    }
    const bool refused_busy = (c->background || opcode == kRefresh) && busy();
    if ((c->background && !background_) || refused_busy) {
        trace_.eventf("xp2", "! command 0x%02x (%s) %s: refused", opcode, c->name,
                      refused_busy ? "while busy" : "outside background mode");
        bytes_[0] = 0;
        return;
    }
    const uint64_t now = clock_.now_ns();
    if (!c->unsettled && now < settle_until_) {
        trace_.eventf("xp2", "! command 0x%02x (%s) %.3f ms after %s, before the XP2 has settled: refused", opcode,
                      c->name, ms(now - settle_from_), settle_after_);
        bytes_[0] = 0;
        return;
    }
    switch (opcode) {
    case kEnable:
        settle(enable_settle_ns_, "entering background mode");
        trace_.event("xp2", "background programming mode entered");
        if (!background_) {
            background_ = true;
            keep_config();
        }
        break;
    case kDisable:
        if (background_) {
            settle(disable_settle_ns_, "leaving background mode");
            trace_.event("xp2", "background programming mode left");
            background_ = false;
            keep_config();
        }
        break;
    case kRefresh:
        if (background_) {
            trace_.event("xp2", "! refresh in background programming mode: refused");
            bytes_[0] = 0;
            break;
        }
        configured_done_ = flash_done_;
        loaded_at_ = now + refresh_ns_;
        settle(refresh_ns_, "refresh");
        trace_.eventf("xp2", "refresh: loading the configuration from flash, DONE %s in %.3f ms",
                      configured_done_ ? "high" : "low", ms(refresh_ns_));
        break;
    case kRowStart:
        row_ = 0;
        trace_.event("xp2", "row start");
        break;
    case kReadId: word_reply(idcode_); break;
    case kReadUsercode: word_reply(usercode_); break;
    case kPollReady: reply_ = {static_cast<uint8_t>(busy() ? 0x00 : 0x80)}; break;
    case kReadStatus:
        if (now < loaded_at_)
            trace_.eventf("xp2", "! status read %.3f ms after refresh, before the configuration has loaded: DONE "
                                 "reads low",
                          ms(now - settle_from_));
        reply_ = {reverse8(static_cast<uint8_t>((failed_ ? 0x01 : 0x00) | (configured() ? 0x02 : 0x00)))};
        break;
    case kReadRow:
        if (row_ >= kRows) {
            trace_.eventf("xp2", "! read row %d: beyond the last row, refused", row_);
            bytes_[0] = 0;
            break;
        }
        if (security_) {
            trace_.eventf("xp2", "read row %d: the security fuse is set, it reads as zeros", row_);
            reply_.assign(kRowBytes, 0);
        } else {
            reply_ = read_back(row_);
        }
        break;
    case kProgramRow:
        if (row_ >= kRows) {
            trace_.eventf("xp2", "! program row %d: beyond the last row, refused", row_);
            bytes_[0] = 0;
        }
        break;
    default: break;
    }
}

void Xp2Port::end_command()
{
    const uint8_t opcode = bytes_[0];
    const size_t data = bytes_.size() - 4;
    switch (opcode) {
    case kProgramRow:
        if (data != kRowBytes) {
            trace_.eventf("xp2", "! program row %d with %zu data bytes instead of %d: refused", row_, data, kRowBytes);
            return;
        }
        break;
    case kProgramUsercode:
        if (data != 4) {
            trace_.eventf("xp2", "! program usercode with %zu data bytes instead of 4: refused", data);
            return;
        }
        break;
    case kClearDone:
    case kErase:
    case kReadRow:
    case kProgramDone: break;
    default: return;
    }
    pending_ = opcode;
    pending_data_.assign(bytes_.begin() + 4, bytes_.end());
}

void Xp2Port::clocked_in()
{
    const uint8_t opcode = pending_;
    pending_ = 0;
    switch (opcode) {
    case kClearDone:
        flash_done_ = false;
        keep_config();
        trace_.event("xp2", "DONE bit cleared");
        break;
    case kErase:
        start_busy(erase_ns_, erase_fault_, "erase");
        trace_.eventf("xp2", "erase started, busy for %.3f s", static_cast<double>(erase_ns_) / 1e9);
        if (erase_fault_ == Fault::none) {
            std::fill(flash_.begin(), flash_.end(), 0);
            usercode_ = 0;
            flash_done_ = false;
            security_ = false;
            keep_all();
        }
        break;
    case kProgramRow: {
        const int row = row_++;
        if (row == fault_row_) {
            start_busy(row_ns_, row_fault_, ("program row " + std::to_string(row)).c_str());
            if (row_fault_ != Fault::none)
                break;
        }
        start_busy(row_ns_, Fault::none, "");
        // The first two bits shifted in are the pad bits: they fall off the row's end.
        uint8_t *r = flash_.data() + static_cast<size_t>(row) * kRowBytes;
        for (int i = 0; i < kRowBytes; ++i) {
            const unsigned next = i + 1 < kRowBytes ? pending_data_[static_cast<size_t>(i) + 1] : 0u;
            auto fuses = static_cast<uint8_t>((pending_data_[static_cast<size_t>(i)] << 2) | (next >> 6));
            if (row == stuck_row_ && i == stuck_byte_) {
                fuses = static_cast<uint8_t>(fuses ^ 0x80u);
                trace_.eventf("xp2", "! row %d byte %d: bit 7 stuck (set in the board description)", row, i);
            }
            r[i] = static_cast<uint8_t>(r[i] | fuses);
        }
        keep_row(row);
        break;
    }
    case kReadRow: ++row_; break;
    case kProgramUsercode: {
        start_busy(usercode_ns_, usercode_fault_, "program usercode");
        if (usercode_fault_ != Fault::none)
            break;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(reverse8(pending_data_[static_cast<size_t>(i)])) << (8 * i);
        usercode_ |= value;
        keep_config();
        trace_.eventf("xp2", "usercode programmed: 0x%08x", usercode_);
        break;
    }
    case kProgramDone:
        start_busy(done_ns_, done_fault_, "program DONE");
        if (done_fault_ != Fault::none)
            break;
        flash_done_ = true;
        keep_config();
        trace_.event("xp2", "DONE bit programmed");
        break;
    default: break;
    }
}

} // namespace sim
