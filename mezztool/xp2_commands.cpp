#include "mezztool/xp2_commands.h"

#include "mezztool/jedec_write.h"
#include "mezztool/user_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A file to dump into: a new name or a regular file, never a link, a device
// or a FIFO; reported when refused.
bool dump_target_refused(const char *path)
{
    struct stat st{};
    if (lstat(path, &st) != 0) {
        if (errno == ENOENT)
            return false;
        printf("Can't use \"%s\": %s\n", path, strerror(errno));
        return true;
    }
    if (S_ISREG(st.st_mode))
        return false;
    const char *kind = S_ISLNK(st.st_mode)    ? "symbolic link"
                       : S_ISDIR(st.st_mode)  ? "directory"
                       : S_ISFIFO(st.st_mode) ? "FIFO"
                       : S_ISCHR(st.st_mode)  ? "character device"
                       : S_ISBLK(st.st_mode)  ? "block device"
                                              : "special file";
    fprintf(stderr, "'%s' is a %s, not a regular file\n", path, kind);
    return true;
}

// The dump's file, written under a temporary name beside the name asked for
// (so that the rename that completes it stays in its folder); the temporary
// file is removed on every way out unless it was completed.
class dump_file {
public:
    explicit dump_file(const char *path) : path_(path), temporary_(std::string(path) + ".XXXXXX")
    {
        fd_ = mkstemp(temporary_.data());
        created_ = fd_ >= 0;
    }
    ~dump_file()
    {
        if (fd_ >= 0)
            close(fd_);
        if (created_ && !completed_)
            unlink(temporary_.c_str());
    }
    dump_file(const dump_file &) = delete;
    dump_file &operator=(const dump_file &) = delete;

    bool created() const { return created_; }
    // Writes the rows, then gives the file the name asked for; 0 done, 1 failed (errno says why).
    [[nodiscard]] int complete(const uint8_t *rows, uint32_t usercode);

private:
    const char *path_;
    std::string temporary_;
    int fd_ = -1; // until a stream owns it
    bool created_ = false;
    bool completed_ = false;
};

int dump_file::complete(const uint8_t *rows, uint32_t usercode)
{
    char note[96];
    snprintf(note, sizeof note, "Read back from the mezzanine's %s by mezztool; usercode read: 0x%08X",
             XP2_FITTED.name, usercode);
    FILE *out = fdopen(fd_, "wb");
    if (out == nullptr)
        return 1;
    fd_ = -1;
    bool ok = jedec_write(out, XP2_FITTED, rows, usercode, note) == 0;
    ok = fflush(out) == 0 && ok;
    // mkstemp's file is the owner's alone; the finished file is as any new file.
    const mode_t mask = umask(0);
    umask(mask);
    ok = fchmod(fileno(out), 0666 & ~mask) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    completed_ = ok && rename(temporary_.c_str(), path_) == 0;
    return completed_ ? 0 : 1;
}

} // namespace

int xp2_cmd_fids()
{
    uint32_t id = 0, usercode = 0;
    uint8_t status = 0;
    {
        const sspi_selection port;
        id = xp2_read_id();
        usercode = xp2_read_usercode();
        // DONE as the running configuration shows it: low after an erase or a
        // cut-short programming, when the register link cannot answer.
        status = sspi_read_status();
    }
    printf("XP2 JEDEC ID = 0x%08x\n", id);
    printf("XP2 usercode = 0x%08x\n", usercode);
    printf("DONE is %s\n", (status & XP2_STATUS_DONE) != 0 ? "high" : "low");
    return 0;
}

int xp2_cmd_program(const char *path)
{
    // Refused before the router leaves the register link: a FIFO or a
    // device node would otherwise hold the XP2 in the middle of programming.
    if (user_file_refused(path))
        return 1;
    const sspi_selection port;
    return xp2_program(path) == 0 ? 0 : 1;
}

int xp2_cmd_verify(const char *path)
{
    // The file is read whole before the router leaves the register link.
    if (user_file_refused(path))
        return 1;
    const jedec_record b = xp2_load_bitstream(path);
    if (b == nullptr)
        return 1;
    const sspi_selection port;
    return xp2_verify(b.get());
}

int xp2_cmd_dump(const char *path)
{
    if (path[0] == '\0') {
        printf("dump needs the name of the file to write\n");
        return 1;
    }
    if (dump_target_refused(path))
        return 1;
    dump_file file(path);
    if (!file.created()) {
        printf("Can't create a file beside \"%s\": %s\n", path, strerror(errno));
        return 1;
    }
    std::vector<uint8_t> rows(static_cast<size_t>(XP2_FITTED.rows) * XP2_ROW_BYTES);
    uint32_t usercode = 0;
    bool done = false;
    int r = 0;
    {
        const sspi_selection port;
        r = xp2_read_back(rows.data(), &usercode, &done);
    }
    if (r != 0)
        return 1;
    if (file.complete(rows.data(), usercode) != 0) {
        printf("Can't write \"%s\": %s\n", path, strerror(errno));
        return 1;
    }
    printf("Wrote \"%s\": %d rows of the %s, usercode 0x%08x\n", path, XP2_FITTED.rows, XP2_FITTED.name, usercode);
    if (!done) {
        printf("DONE is low: the board will not configure from its flash at power-up; the file holds its rows as "
               "read\n");
        return 1;
    }
    return 0;
}
