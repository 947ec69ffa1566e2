// The product runs past January 2038 and may meet files over 2 GiB: on the
// 32-bit ARM build this holds only when time_t and off_t are 64 bits wide,
// which a build without _TIME_BITS=64 and _FILE_OFFSET_BITS=64 breaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ClockWidth, SecondsCountOnPastJanuary2038)
{
    // The last second a 32-bit count can hold, then the next one: the
    // deadlines of panelcgi's waits are such sums.
    time_t t = INT32_MAX;
    t += 1;
    ASSERT_GT(t, time_t{INT32_MAX});
    tm utc{};
    ASSERT_NE(gmtime_r(&t, &utc), nullptr);
    EXPECT_EQ(utc.tm_year + 1900, 2038);
    EXPECT_EQ(utc.tm_mon + 1, 1);
    EXPECT_EQ(utc.tm_mday, 19);
    EXPECT_EQ(utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec, 3 * 3600 + 14 * 60 + 8);

    // And back: 2040-02-29 12:00:00 UTC.
    tm leap{};
    leap.tm_year = 2040 - 1900;
    leap.tm_mon = 1;
    leap.tm_mday = 29;
    leap.tm_hour = 12;
    EXPECT_EQ(static_cast<long long>(timegm(&leap)), 2214129600LL);
}

TEST(ClockWidth, FilesOver2GiBOpenAndSeek)
{
    char path[] = "/tmp/clock_width_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // A sparse file of 3 GiB: stat and lseek report its size, which a 32-bit
    // off_t cannot hold (stat then fails with EOVERFLOW).
    constexpr long long size = 3LL << 30;
    const bool truncated = ftruncate(fd, static_cast<off_t>(size)) == 0;
    struct stat st {};
    const bool statted = stat(path, &st) == 0;
    const long long end = lseek(fd, 0, SEEK_END);
    close(fd);
    unlink(path);
    ASSERT_TRUE(truncated);
    ASSERT_TRUE(statted);
    EXPECT_EQ(static_cast<long long>(st.st_size), size);
    EXPECT_EQ(end, size);
}

} // namespace
