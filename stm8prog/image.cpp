#include "stm8prog/image.h"

#include "board/stop_signal.h"
#include "stm8prog/ihex.h"
#include "stm8prog/srec.h"
#include "stm8prog/stm8.h"
#include "stm8prog/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr uint32_t kAddressSpace = 0x10000;
constexpr size_t kChunk = 64 * 1024;
// The shortest record line with its line end, for sizing the record list
// once: "S9030000FC" and a newline.
constexpr size_t kShortestRecord = 11;

// Option bytes that would leave the card out of this program's reach.
constexpr uint32_t kReadOutProtection = 0x4800; // 0xAA: read-out protection on
constexpr uint8_t kReadOutProtected = 0xAA;
constexpr uint32_t kUserBootCode = 0x4801; // non-zero: a write-protected user boot code area
constexpr uint32_t kBootloadOption = 0x487E;
constexpr uint8_t kBootloadOn[2] = {0x55, 0xAA};

} // namespace

const char *file_kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "a special file";
}

namespace {

bool inside(const stm8_area &a, uint64_t address, size_t n) { return address >= a.start && address + n <= a.start + a.size; }

bool allowed(image_target target, uint64_t address, size_t n)
{
    if (target == image_target::ram_routines)
        return inside(STM8_RAM, address, n);
    return inside(STM8_FLASH, address, n) || inside(STM8_EEPROM, address, n) || inside(STM8_OPTION, address, n);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Builds the image from the file's lines, one at a time.
class image_builder {
public:
    image_builder(image_target target, stm8_image &image) : target_(target), image_(image), owner_(kAddressSpace, 0)
    {
        image_.bytes.assign(kAddressSpace, 0);
        image_.covered.assign(kAddressSpace, false);
    }

    // Empty, or why the line is refused.
    std::string line(std::string &text, int number);
    // Empty, or why the file as a whole is refused (after its last line).
    std::string end() const;

private:
    std::string record(const parsed_record &r, int number);
    std::string store(const parsed_record &r, int number);
    // The format, from the first line that is not blank.
    bool format_known_ = false;
    image_target target_;
    stm8_image &image_;
    ihex_parser ihex_;
    std::vector<int32_t> owner_; // the line that gave each address its value
    uint32_t data_records_ = 0;
    int last_data_line_ = 0;
    bool ended_ = false; // an end record after the last data record
};

std::string image_builder::line(std::string &text, int number)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (text.empty())
        return "";
    if (!format_known_) {
        format_known_ = true;
        image_.format = text[0] == ':' ? image_format::ihex : image_format::srec;
    }
    parsed_record r;
    if (image_.format == image_format::ihex) {
        if (text[0] != ':')
            return "not an Intel HEX record: an Intel HEX file holds records starting with ':' and blank lines only";
        const std::string error = ihex_.parse_line(text, r);
        return error.empty() ? record(r, number) : error;
    }
    if (text[0] == ':')
        return "an Intel HEX record in an S-record file";
    if (text.size() > 1 && text[0] == 's' && is_digit(text[1]))
        return text_format("'s%c' in lower case: a damaged record", text[1]);
    if (text[0] == 'S' && text.size() > 1 && is_digit(text[1])) {
        std::string error = srec_parse_line(text, r);
        if (!error.empty())
            return error;
        error = record(r, number);
        // Some compilers write the part's 24-bit addresses into S1 records,
        // whose two address bytes then read as the bottom of RAM.
        if (!error.empty() && text[1] == '1' && target_ == image_target::user && r.n > 0 && r.address < 0x100)
            error += " (an S1 record has a two-byte address: was this one written with three?)";
        return error;
    }
    if (text.size() >= 8 && std::all_of(text.begin(), text.end(), is_hex))
        return "hexadecimal digits only: a record that lost its leading 'S'";
    // Text, such as a tool's notes: not a record.
    return "";
}

std::string image_builder::record(const parsed_record &r, int number)
{
    switch (r.what) {
    case parsed_record::kind::data: {
        ++data_records_;
        last_data_line_ = number;
        ended_ = false;
        const std::string error = store(r, number);
        if (!error.empty())
            return error;
        image_.records.push_back({static_cast<uint16_t>(r.n > 0 ? r.address : 0), static_cast<uint16_t>(r.n), number});
        image_.data_bytes += r.n;
        return "";
    }
    case parsed_record::kind::count:
        if (r.count != data_records_)
            return text_format("the count record gives %u data records, the file has %u before it", r.count,
                               data_records_);
        break;
    case parsed_record::kind::end: ended_ = true; break;
    case parsed_record::kind::other: break;
    }
    image_.records.push_back({0, 0, number});
    return "";
}

std::string image_builder::store(const parsed_record &r, int number)
{
    if (r.n == 0)
        return "";
    if (!allowed(target_, r.address, r.n))
        return text_format("data at 0x%04llx-0x%04llx lies outside %s of the 32 KB part",
                           static_cast<unsigned long long>(r.address),
                           static_cast<unsigned long long>(r.address + r.n - 1),
                           target_ == image_target::ram_routines ? "the RAM"
                                                                 : "the flash, data EEPROM and option bytes");
    for (size_t i = 0; i < r.n; ++i) {
        const auto at = static_cast<uint32_t>(r.address + i);
        const uint8_t value = r.data[i];
        if (target_ == image_target::user) {
            if (at == kReadOutProtection && value == kReadOutProtected)
                return "0xaa at 0x4800 turns on read-out protection, which would make the bootloader unreachable";
            if (at == kUserBootCode && value != 0)
                return text_format("0x%02x at 0x4801 sets a user boot code area, which write-protects flash from "
                                   "the bootloader and would make the card unreachable for programming",
                                   value);
            if ((at == kBootloadOption || at == kBootloadOption + 1) && value != kBootloadOn[at - kBootloadOption])
                return text_format("0x%02x at 0x%04x would make the bootloader unreachable: the BootLoad option "
                                   "bytes 0x487e-0x487f must hold 0x55 0xaa",
                                   value, at);
        }
        if (image_.covered[at] && image_.bytes[at] != value)
            return text_format("0x%04x is given 0x%02x here and 0x%02x on line %d", at, value, image_.bytes[at],
                               owner_[at]);
        image_.bytes[at] = value;
        image_.covered[at] = true;
        owner_[at] = number;
    }
    return "";
}

std::string image_builder::end() const
{
    if (data_records_ == 0 || ended_)
        return "";
    return text_format("the file ends without an end record (%s) after its last data record (line %d): it may "
                       "have been cut short",
                       image_.format == image_format::ihex ? "type 01" : "S7, S8 or S9", last_data_line_);
}

// A descriptor closed when the scope ends, unless release() handed it on.
class fd_guard {
public:
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Opens without waiting on whatever the path names; -1 with the reason in
// `image` unless it is a regular file of at most IMAGE_FILE_MAX bytes.
int open_file(const char *path, stm8_image &image)
{
    fd_guard fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        image.open_errno = errno;
        image.error = strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        image.error = std::string("cannot read its status: ") + strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        image.error = std::string(file_kind(st.st_mode)) + ", not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > IMAGE_FILE_MAX) {
        image.error = text_format("%llu bytes, more than the %zu (4 MiB) any file for the 32 KB part needs",
                                  static_cast<unsigned long long>(st.st_size), IMAGE_FILE_MAX);
    } else {
        fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        image.records.reserve(static_cast<size_t>(st.st_size) / kShortestRecord + 1);
        return fd.release();
    }
    return -1;
}

// The file's characters cut into lines for the builder: CR, LF and CR LF
// each end a line.
class line_splitter {
public:
    explicit line_splitter(image_builder &builder) : builder_(builder) { text_.reserve(IMAGE_LINE_MAX + 1); }

    // Empty, or why the file is refused at line().
    std::string take(const char *chars, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            const char c = chars[i];
            if (c == '\n' && after_cr_) {
                after_cr_ = false;
                continue;
            }
            after_cr_ = c == '\r';
            if (c == '\r' || c == '\n') {
                if (std::string error = end_line(); !error.empty())
                    return error;
                continue;
            }
            if (text_.size() == IMAGE_LINE_MAX) {
                ++number_;
                return text_format("longer than %zu characters, more than any record", IMAGE_LINE_MAX);
            }
            text_ += c;
            pending_ = true;
        }
        return "";
    }
    // The last line when the file does not end it.
    std::string finish() { return pending_ ? end_line() : ""; }
    int line() const { return number_; }

private:
    std::string end_line()
    {
        ++number_;
        pending_ = false;
        std::string error = builder_.line(text_, number_);
        text_.clear();
        return error;
    }

    image_builder &builder_;
    std::string text_;
    int number_ = 0;
    bool after_cr_ = false; // the last line ended with CR: a LF right after it ends nothing
    bool pending_ = false;  // characters of a line not yet ended
};

} // namespace

int image_read(const char *path, image_target target, stm8_image &image)
{
    image = stm8_image{};
    const fd_guard fd(open_file(path, image));
    if (fd.get() < 0)
        return 1;
    image_builder builder(target, image);
    line_splitter lines(builder);
    std::vector<char> chunk(kChunk);
    size_t total = 0;
    std::string error;
    while (error.empty()) {
        if (stop_signal() != 0) {
            image.error = "reading stopped by a signal";
            return 1;
        }
        const ssize_t got = read(fd.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            image.error = std::string("read error: ") + strerror(errno);
            return 1;
        }
        if (got == 0) {
            error = lines.finish();
            if (error.empty())
                error = builder.end();
            break;
        }
        total += static_cast<size_t>(got);
        if (total > IMAGE_FILE_MAX) {
            image.error = text_format("more than the %zu bytes (4 MiB) any file for the 32 KB part needs",
                                      IMAGE_FILE_MAX);
            return 1;
        }
        error = lines.take(chunk.data(), static_cast<size_t>(got));
    }
    if (error.empty())
        return 0;
    image.error_line = lines.line();
    image.error = error;
    return 1;
}

std::string image_load(const char *path, image_target target, stm8_image &image)
{
    if (image_read(path, target, image) != 0) {
        if (image.open_errno == ENOENT && target == image_target::user)
            return text_format("Couldn't find file: %s (%s)\n", path, image.error.c_str());
        if (image.open_errno != 0)
            return text_format("Couldn't open file: %s (%s)\n", path, image.error.c_str());
        if (image.error_line > 0)
            return text_format("ERROR: %s line %d: %s\n", path, image.error_line, image.error.c_str());
        return text_format("ERROR: %s: %s\n", path, image.error.c_str());
    }
    if (image.data_bytes == 0)
        return text_format("ERROR: %s holds no data to write\n", path);
    return "";
}

bool image_block::whole() const
{
    return std::all_of(covered.begin(), covered.end(), [](bool c) { return c; });
}

std::map<uint32_t, image_block> image_blocks(const stm8_image &image)
{
    static_assert(sizeof(image_block{}.data) == STM8_BLOCK);
    std::map<uint32_t, image_block> blocks;
    for (uint32_t at = 0; at < image.covered.size(); ++at) {
        if (!image.covered[at])
            continue;
        image_block &b = blocks[at - at % STM8_BLOCK];
        b.data[at % STM8_BLOCK] = image.bytes[at];
        b.covered[at % STM8_BLOCK] = true;
    }
    return blocks;
}
