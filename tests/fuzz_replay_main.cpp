// Runs a fuzz target over the files of its corpus (files or folders given on
// the command line), so that the corpus replays with the ordinary tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int run_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        perror(path.c_str());
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

int run_path(const std::string &path, int &count)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        perror(path.c_str());
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        ++count;
        return run_file(path);
    }
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        perror(path.c_str());
        return 1;
    }
    int failures = 0;
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            failures += run_path(path + "/" + name, count);
    }
    closedir(dir);
    return failures;
}

} // namespace

int main(int argc, char **argv)
{
    int failures = 0;
    int count = 0;
    for (int i = 1; i < argc; ++i)
        failures += run_path(argv[i], count);
    printf("replayed %d inputs\n", count);
    return failures == 0 ? 0 : 1;
}
