#include "stm8prog/routines.h"

#include "stm8prog/interrupt.h"
#include "stm8prog/stm8.h"
#include "stm8prog/text.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

std::string routine_problem(const char *path, stm8_image &image)
{
    if (!image_read(path, image_target::ram_routines, image)) {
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

bool routine_files::load()
{
    const std::string folder = stm8_loader_folder();
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        printf("ERROR: no folder of RAM routine files: neither stm8_loader/ in the working directory nor %s\n",
               folder.c_str());
        return false;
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
        e.problem = routine_problem(e.path.c_str(), e.image);
        usable = usable || e.problem.empty();
    }
    if (!usable && interrupt_signal() == 0) {
        for (const auto &e : files_)
            printf("%s", e.problem.c_str());
        printf("ERROR: no RAM routine file in %s can be used\n", folder.c_str());
    }
    return usable;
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
