// The erase/write RAM routine files, found and checked before a slot is
// opened; which one is sent depends on the bootloader's version, known only
// once the slot is open.
#pragma once

#include "stm8prog/image.h"

#include <string>
#include <vector>

// Where a RAM routine file of the table is read from: stm8_loader/ in the
// working directory when there is one, otherwise the installed folder.
std::string stm8_loader_path(const char *table_path);
// That folder: "stm8_loader" or the installed one.
std::string stm8_loader_folder();

class routine_files {
public:
    // Finds the routine folder and reads every file of the table in it: 0,
    // or 1 after printing why when there is no folder or no file in it can
    // be used.
    [[nodiscard]] int load();
    // The checked image of a file of the table (a path stm8_get_version
    // gives), or null after printing why it cannot be used.
    const stm8_image *image_for(const char *table_path) const;

private:
    struct entry {
        const char *table_path;
        std::string path;
        stm8_image image;
        std::string problem;
    };
    std::vector<entry> files_;
};
