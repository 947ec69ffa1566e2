#include "tests/xp2/jedec_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xp2test {

Generated generate(const testsupport::StateFolder &dir, const std::string &name, const std::vector<std::string> &args)
{
    Generated g;
    g.path = dir.path() + "/" + name;
    const std::string packed = g.path + ".packed";
    std::vector<std::string> argv = {"jedecgen"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-o", g.path, "--packed", packed, "--crc"});
    const auto r = testsupport::run_program(JEDECGEN, argv);
    EXPECT_EQ(r.status, 0) << r.err;
    g.crc = static_cast<uint32_t>(strtoul(r.out.c_str(), nullptr, 16));
    g.packed = read_all(packed);
    return g;
}

std::string write_text(const testsupport::StateFolder &dir, const std::string &name, const std::string &text)
{
    dir.write(name, text);
    return dir.path() + "/" + name;
}

std::string read_all(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

std::string stdout_of(const std::function<void()> &fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

std::string vendor_file(const std::string &name)
{
    const std::string folder = XP2_TESTDATA;
    const std::string path = folder + "/" + name;
    struct stat st{};
    if (stat(folder.c_str(), &st) != 0) {
        // Only a machine without the shared folder may skip; CI has it.
        const char *ci = getenv("CI");
        if (ci != nullptr && strcmp(ci, "true") == 0)
            ADD_FAILURE() << "CI=true and the vendor's JEDEC folder " << folder << " is absent";
        return "";
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    const bool readable = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0)
        close(fd);
    if (!readable)
        ADD_FAILURE() << "the vendor's JEDEC file " << path << " is missing or unreadable";
    return readable ? path : "";
}

std::string hex32(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

std::string program_transcript(uint32_t crc)
{
    const std::string dots16(16, '.');
    return "ID code = 0x01299043. LFXP2-5E detected OK\n"
           "Found start of JEDEC data\n"
           "Found a matching device, LFXP2-5E\n"
           "Reading bitstream data: ............... OK\n"
           "CRC32 of data: " + hex32(crc) + "\n"
           "Read usercode: 0xffffffff (not used)\n"
           "Reached end of JEDEC data\n"
           "Old usercode = 0x00000000\n"
           "New usercode = " + hex32(crc) + "\n"
           "Enter background programming mode\n"
           "Clear the DONE bit\n"
           "Erasing    : ." + std::string(29, '.') + " OK\n"
           "Programming: " + dots16 + " OK\n"
           "Verifying  : " + dots16 + " OK\n"
           "Program usercode: " + hex32(crc) + "\n"
           "Verify  usercode: " + hex32(crc) + "\n"
           "Set the DONE bit\n"
           "Terminate background programming mode\n"
           "Refresh FPGA\n"
           "DONE is high\n";
}

} // namespace xp2test
