#include "stm8prog/routines.h"

#include "board/stop_signal.h"
#include "stm8prog/stm8.h"
#include "stm8prog/text.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// The routine files' folder in the working directory; without it they come
// from the installed folder (STM8_LOADER_INSTALLED, set when building).
constexpr const char *kLoaderFolder = "stm8_loader";

bool loader_folder_here()
{
    struct stat st {};
    return stat(kLoaderFolder, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string stm8_loader_folder() { return loader_folder_here() ? kLoaderFolder : STM8_LOADER_INSTALLED; }

std::string stm8_loader_path(const char *table_path)
{
    if (loader_folder_here())
        return table_path;
    return std::string(STM8_LOADER_INSTALLED) + (table_path + strlen(kLoaderFolder));
}

int routine_files::load()
{
    const std::string folder = stm8_loader_folder();
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        printf("ERROR: no folder of RAM routine files: neither stm8_loader/ in the working directory nor %s\n",
               folder.c_str());
        return 1;
    }
    files_.clear();
    files_.reserve(sizeof STM8_ROUTINE_FILES / sizeof STM8_ROUTINE_FILES[0]);
    bool usable = false;
    for (const auto &row : STM8_ROUTINE_FILES) {
        if (row.path == nullptr)
            continue;
        entry &e = files_.emplace_back();
        e.table_path = row.path;
        e.path = stm8_loader_path(row.path);
        e.problem = image_load(e.path.c_str(), image_target::ram_routines, e.image);
        usable = usable || e.problem.empty();
    }
    if (!usable && stop_signal() == 0) {
        for (const auto &e : files_)
            printf("%s", e.problem.c_str());
        printf("ERROR: no RAM routine file in %s can be used\n", folder.c_str());
    }
    return usable ? 0 : 1;
}

const stm8_image *routine_files::image_for(const char *table_path) const
{
    for (const auto &e : files_)
        if (strcmp(e.table_path, table_path) == 0) {
            if (e.problem.empty())
                return &e.image;
            printf("%s", e.problem.c_str());
            return nullptr;
        }
    return nullptr;
}
