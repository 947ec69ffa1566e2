// Register access through a mapped window.  Every access is one aligned 32-bit
// load or store through the platform seam; nothing here caches a value.
#pragma once

#include "board/mem_map.h"
#include "platform/platform.h"

#include <cstdint>

inline uint32_t reg_read(int window, uint32_t offset)
{
    return platform::reg_load(mem_map_base[window] + offset / 4);
}

inline void reg_write(int window, uint32_t offset, uint32_t value)
{
    platform::reg_store(mem_map_base[window] + offset / 4, value);
}
