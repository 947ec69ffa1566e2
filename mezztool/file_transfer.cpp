#include "mezztool/file_transfer.h"
#include "mezztool/file_source.h"
#include "mezztool/mailbox.h"
#include "board/stop_signal.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The header the CPU reads at the start of a file: size, mode, a word of
// all ones, then the name in the rest of its 128 bytes.
constexpr int kHeaderSize = 128;
constexpr int kNameSize = 116;
// The progress line: this many dots for the whole file.
constexpr int kDots = 50;

// The chunks go out from here; each starts at byte 0.
uint8_t chunk_buffer[MEZZ_RAM_CHUNK];

void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The dots of one file's progress line.
class progress_dots {
public:
    explicit progress_dots(int64_t total) : total_(total) {}
    void show(int64_t sent)
    {
        const int64_t target = total_ == 0 ? kDots : sent * kDots / total_;
        while (dots_ < target) {
            printf(".");
            fflush(stdout);
            ++dots_;
        }
    }

private:
    const int64_t total_;
    int dots_ = 0;
};

// Why the mezzanine CPU would keep no file under the first `length`
// characters of `name` (as the header carries them), or null.
const char *name_refusal(const char *name, size_t length)
{
    bool names_a_file = false;
    for (size_t start = 0; start <= length;) {
        size_t end = start;
        while (end < length && name[end] != '/')
            ++end;
        const size_t n = end - start;
        if (n == 2 && name[start] == '.' && name[start + 1] == '.')
            return "has a '..' component";
        names_a_file = names_a_file || (n > 0 && !(n == 1 && name[start] == '.'));
        start = end + 1;
    }
    return names_a_file ? nullptr : "names no file";
}

// 0 when the CPU would keep a file under the name; 1, with the reason
// printed, when not: it would take the whole file, keep none and could not
// say so.
[[nodiscard]] int check_name(const char *path, const char *name, size_t name_length, mezz_file_name from)
{
    const char *why = name_refusal(name, name_length);
    if (why == nullptr)
        return 0;
    fprintf(stderr, "Not sent: the name on the mezzanine, '%.*s', %s\n", static_cast<int>(name_length), name, why);
    if (from == mezz_file_name::typed_path)
        fprintf(stderr, "Give the name on the mezzanine as a second argument: file %s NAME\n", path);
    return 1;
}

// The start instruction with the file's header; mezz_send_instruction's result.
[[nodiscard]] int send_header(const file_source &file, const char *name, size_t name_length)
{
    uint8_t header[kHeaderSize] = {};
    put_le32(header, static_cast<uint32_t>(file.size()));
    put_le32(header + 4, file.mode());
    put_le32(header + 8, 0xFFFFFFFFu);
    memcpy(header + 12, name, name_length);
    printf("Send file '%.*s', %d bytes\n", static_cast<int>(name_length), name, file.size());
    return mezz_send_instruction(MEZZ_INSTR_FILE_START, 0, header, kHeaderSize);
}

// How the chunks went: all sent, or a failure after which the CPU is still
// told to end the file, or one after which it must not store what it has.
enum class [[nodiscard]] chunks { sent, failed, not_stored };

// 0 when `count` bytes just read agree with the size the header announced,
// `sent` bytes in; 1, reported, when the file has other bytes by now: it
// would be stored as a wrong file.
[[nodiscard]] int check_count(const char *path, int32_t size, int64_t sent, int count)
{
    const int64_t left = size - sent;
    if (count <= left && (count == MEZZ_RAM_CHUNK || count == left))
        return 0;
    printf("\nERROR during file transfer\n");
    fprintf(stderr, "'%s' changed while it was sent: %d bytes announced, %s%lld found; not stored\n", path, size,
            count > left ? "at least " : "", static_cast<long long>(sent + count));
    return 1;
}

// The file's contents, chunk by chunk, each as one data instruction; a stop
// signal ends the transfer at the next chunk.
chunks send_chunks(file_source &file, const char *path)
{
    printf("Sending file :  ");
    progress_dots dots(file.size());
    bool failed = false;
    for (int64_t sent = 0;;) {
        dots.show(sent);
        if (stop_signal() != 0) {
            stop_report();
            return chunks::failed;
        }
        const int count = file.read(chunk_buffer, MEZZ_RAM_CHUNK);
        if (count < 0) {
            // A read error is not the end of the file: say so instead of " OK".
            const int err = errno;
            printf("\nERROR during file transfer\n");
            fprintf(stderr, "%s reading file '%s'\n", strerror(err), path);
            return chunks::not_stored;
        }
        if (check_count(path, file.size(), sent, count) != 0)
            return chunks::not_stored;
        if (count == 0) {
            printf(" OK\nSent %lld bytes\n", static_cast<long long>(sent));
            return failed ? chunks::failed : chunks::sent;
        }
        const int r = mezz_send_instruction(MEZZ_INSTR_FILE_DATA, static_cast<uint32_t>(count - 1), chunk_buffer, count);
        if (r == MEZZ_INSTR_TIMEOUT) {
            printf("\nERROR during file transfer\n");
            return chunks::failed;
        }
        failed = failed || r != 0;
        sent += count;
    }
}

} // namespace

int mezz_send_file(const char *path, const char *name, mezz_file_name from)
{
    file_source file;
    if (file.open(path) != 0)
        return 1;
    // A name of 116 characters or more fills the field and has no terminator.
    const size_t name_length = strnlen(name, kNameSize);
    if (check_name(path, name, name_length, from) != 0)
        return 1;

    const int started = send_header(file, name, name_length);
    if (started == MEZZ_INSTR_TIMEOUT) {
        printf("Can't start file transfer!\n");
        return 1;
    }
    const chunks contents = send_chunks(file, path);
    if (contents == chunks::not_stored)
        return 1; // the CPU is not told to store what it has
    const int ended = mezz_send_instruction(MEZZ_INSTR_FILE_END, 0, nullptr, 0);
    if (ended == MEZZ_INSTR_TIMEOUT)
        printf("Error closing file\n");
    return started != 0 || contents != chunks::sent || ended != 0 ? 1 : 0;
}
