#include "tools/metadata/metadata_chunk.h"

#include <cstdlib>
#include <optional>
#include <sstream>

namespace metadata_chunk {

namespace {

struct Segment {
    uint8_t identifier = 0;
    std::optional<uint32_t> size; // none: the payload's length
    std::vector<uint8_t> payload;
    enum class Checksum { Right, Wrong, Given } checksum = Checksum::Right;
    uint8_t given = 0;
};

class Builder {
public:
    void fail(const std::string &what) const
    {
        throw DescriptionError("line " + std::to_string(line_) + ": " + what);
    }

    void line(int number, const std::string &text)
    {
        line_ = number;
        std::string body = text.substr(0, text.find('#'));
        std::istringstream in(body);
        std::string item;
        if (!(in >> item))
            return;
        std::string rest;
        std::getline(in, rest);
        rest = trim(rest);
        if (item == "chunk_id") {
            id_ = text_bytes(rest, 4);
        } else if (item == "chunk_size") {
            chunk_size_ = rest == "auto" ? std::nullopt : std::optional<uint32_t>(number_of(rest, 0xFFFFFFFFu));
        } else if (item == "version") {
            version_ = number_of(rest, 0xFFFFFFFFu);
        } else if (item == "segment") {
            close_segment();
            const uint32_t id = number_of(rest, 255);
            if (id == 0)
                fail("segment 0 is the end of the subframe: write 'end'");
            segment_ = Segment{};
            segment_->identifier = static_cast<uint8_t>(id);
        } else if (item == "end") {
            close_segment();
            body_.push_back(0);
        } else if (item == "raw") {
            close_segment();
            append(body_, hex_bytes(rest));
        } else if (item == "size" || item == "bytes" || item == "fill" || item == "text" || item == "checksum") {
            if (!segment_)
                fail("'" + item + "' belongs to a segment");
            segment_item(item, rest);
        } else {
            fail("unknown item '" + item + "'");
        }
    }

    std::vector<uint8_t> finish()
    {
        close_segment();
        std::vector<uint8_t> out = id_;
        const uint32_t size = chunk_size_.value_or(static_cast<uint32_t>(4 + body_.size()));
        put_le(out, size, 4);
        put_le(out, version_, 4);
        append(out, body_);
        if (out.size() > kCaptureSize)
            throw DescriptionError("the chunk takes " + std::to_string(out.size()) + " bytes; the capture holds " +
                                   std::to_string(kCaptureSize));
        out.resize(kCaptureSize, 0);
        return out;
    }

private:
    static std::string trim(const std::string &s)
    {
        const auto b = s.find_first_not_of(" \t\r");
        if (b == std::string::npos)
            return "";
        return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
    }

    static void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes)
    {
        to.insert(to.end(), bytes.begin(), bytes.end());
    }

    static void put_le(std::vector<uint8_t> &to, uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            to.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }

    uint32_t number_of(const std::string &text, uint32_t max) const
    {
        char *end = nullptr;
        const unsigned long long v = strtoull(text.c_str(), &end, 0);
        if (text.empty() || text[0] == '-' || *end != '\0' || v > max)
            fail("expected a number up to " + std::to_string(max) + ", not '" + text + "'");
        return static_cast<uint32_t>(v);
    }

    std::vector<uint8_t> hex_bytes(const std::string &text) const
    {
        std::vector<uint8_t> out;
        std::istringstream in(text);
        std::string word;
        while (in >> word) {
            char *end = nullptr;
            const unsigned long v = strtoul(word.c_str(), &end, 16);
            if (word.size() > 2 || *end != '\0')
                fail("expected hex bytes, not '" + word + "'");
            out.push_back(static_cast<uint8_t>(v));
        }
        return out;
    }

    // A quoted or bare text, NUL padded or cut to `count` bytes.
    std::vector<uint8_t> text_bytes(const std::string &text, size_t count) const
    {
        std::string t = text;
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
            t = t.substr(1, t.size() - 2);
        else if (!t.empty() && t.front() == '"')
            fail("missing closing quote");
        std::vector<uint8_t> out(t.begin(), t.end());
        out.resize(count, 0);
        return out;
    }

    void segment_item(const std::string &item, const std::string &rest)
    {
        Segment &s = *segment_;
        if (item == "size") {
            s.size = rest == "auto" ? std::nullopt : std::optional<uint32_t>(number_of(rest, 0xFFFF));
        } else if (item == "bytes") {
            append(s.payload, hex_bytes(rest));
        } else if (item == "fill") {
            std::istringstream in(rest);
            std::string count, value;
            in >> count >> value;
            std::string extra;
            if (value.empty() || (in >> extra))
                fail("fill needs a count and a byte value");
            s.payload.insert(s.payload.end(), number_of(count, kCaptureSize),
                             static_cast<uint8_t>(number_of(value, 255)));
        } else if (item == "text") {
            const auto space = rest.find(' ');
            if (space == std::string::npos)
                fail("text needs a count and the text");
            append(s.payload, text_bytes(trim(rest.substr(space + 1)), number_of(rest.substr(0, space), kCaptureSize)));
        } else if (rest == "right") {
            s.checksum = Segment::Checksum::Right;
        } else if (rest == "wrong") {
            s.checksum = Segment::Checksum::Wrong;
        } else {
            s.checksum = Segment::Checksum::Given;
            s.given = static_cast<uint8_t>(number_of(rest, 255));
        }
    }

    void close_segment()
    {
        if (!segment_)
            return;
        const Segment &s = *segment_;
        const uint32_t size = s.size.value_or(static_cast<uint32_t>(s.payload.size()));
        if (size > 0xFFFF)
            fail("segment payload of " + std::to_string(size) + " bytes does not fit a 16-bit size");
        body_.push_back(s.identifier);
        put_le(body_, size, 2);
        append(body_, s.payload);
        unsigned sum = size & 0xFFu;
        for (uint8_t b : s.payload)
            sum += b;
        const auto right = static_cast<uint8_t>(0x100 - (sum & 0xFFu));
        switch (s.checksum) {
        case Segment::Checksum::Right: body_.push_back(right); break;
        case Segment::Checksum::Wrong: body_.push_back(static_cast<uint8_t>(right + 1)); break;
        case Segment::Checksum::Given: body_.push_back(s.given); break;
        }
        segment_.reset();
    }

    int line_ = 0;
    std::vector<uint8_t> id_{'m', 'e', 't', 'a'};
    std::optional<uint32_t> chunk_size_;
    uint32_t version_ = 1;
    std::vector<uint8_t> body_;
    std::optional<Segment> segment_;
};

} // namespace

std::vector<uint8_t> build(const std::string &description)
{
    Builder b;
    std::istringstream in(description);
    std::string text;
    int number = 0;
    while (std::getline(in, text))
        b.line(++number, text);
    return b.finish();
}

} // namespace metadata_chunk
