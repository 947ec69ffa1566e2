#include "mezztool/xp2_commands.h"

#include "mezztool/jedec_write.h"
#include "mezztool/user_file.h"
#include "mezztool/xp2.h"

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

// Writes the file under its temporary name, then gives it the name asked for.
bool write_dump(int fd, const std::string &temporary, const char *path, const uint8_t *rows, uint32_t usercode)
{
    char note[96];
    snprintf(note, sizeof note, "Read back from the mezzanine's %s by mezztool; usercode read: 0x%08X",
             XP2_FITTED.name, usercode);
    FILE *out = fdopen(fd, "wb");
    if (out == nullptr) {
        close(fd);
        return false;
    }
    bool ok = jedec_write(out, XP2_FITTED, rows, usercode, note);
    ok = fflush(out) == 0 && ok;
    // mkstemp's file is the owner's alone; the finished file is as any new file.
    const mode_t mask = umask(0);
    umask(mask);
    ok = fchmod(fileno(out), 0666 & ~mask) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    return ok && rename(temporary.c_str(), path) == 0;
}

} // namespace

int xp2_cmd_fids()
{
    sspi_select();
    const uint32_t id = xp2_read_id();
    const uint32_t usercode = xp2_read_usercode();
    // DONE as the running configuration shows it: low after an erase or a
    // cut-short programming, when the register link cannot answer.
    const uint8_t status = sspi_read_status();
    sspi_release();
    printf("XP2 JEDEC ID = 0x%08x\n", id);
    printf("XP2 usercode = 0x%08x\n", usercode);
    printf("DONE is %s\n", (status & XP2_STATUS_DONE) != 0 ? "high" : "low");
    return 0;
}

int xp2_cmd_erase()
{
    sspi_select();
    const int r = xp2_erase();
    sspi_release();
    return r;
}

int xp2_cmd_program(const char *path)
{
    // Refused before the router leaves the register link: a FIFO or a
    // device node would otherwise hold the XP2 in the middle of programming.
    if (user_file_refused(path))
        return -1;
    sspi_select();
    const int r = xp2_program(path);
    sspi_release();
    return r;
}

int xp2_cmd_verify(const char *path)
{
    // The file is read whole before the router leaves the register link.
    if (user_file_refused(path))
        return -1;
    jedec_bitstream *b = jedec_load(path);
    if (b == nullptr) {
        printf("Can't read JEDEC file \"%s\"\n", path);
        return -1;
    }
    int r = -1;
    if (b->data == nullptr)
        printf("Data load failed: %s\n", b->problem);
    else if (jedec_device(b) != &XP2_FITTED)
        printf("JEDEC file \"%s\" is for the %s, not for the fitted %s\n", path, jedec_device(b)->name, XP2_FITTED.name);
    else {
        sspi_select();
        r = xp2_verify(b);
        sspi_release();
    }
    jedec_free(b);
    return r;
}

int xp2_cmd_dump(const char *path)
{
    if (path[0] == '\0') {
        printf("dump needs the name of the file to write\n");
        return -1;
    }
    if (dump_target_refused(path))
        return -1;
    // Beside the file, so that the rename that completes it stays in its folder.
    std::string temporary = std::string(path) + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        printf("Can't create a file beside \"%s\": %s\n", path, strerror(errno));
        return -1;
    }
    std::vector<uint8_t> rows(static_cast<size_t>(XP2_FITTED.rows) * XP2_ROW_BYTES);
    uint32_t usercode = 0;
    bool done = false;
    sspi_select();
    int r = xp2_read_back(rows.data(), &usercode, &done);
    sspi_release();
    if (r != 0) {
        close(fd);
        unlink(temporary.c_str());
        return r;
    }
    if (!write_dump(fd, temporary, path, rows.data(), usercode)) {
        printf("Can't write \"%s\": %s\n", path, strerror(errno));
        unlink(temporary.c_str());
        return -1;
    }
    printf("Wrote \"%s\": %d rows of the %s, usercode 0x%08x\n", path, XP2_FITTED.rows, XP2_FITTED.name, usercode);
    if (!done) {
        printf("DONE is low: the board will not configure from its flash at power-up; the file holds its rows as "
               "read\n");
        return -2;
    }
    return 0;
}
