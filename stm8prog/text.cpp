#include "stm8prog/text.h"

#include <cstdarg>
#include <cstdio>

std::string text_format(const char *fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}
