// printf-style text for messages.
#pragma once

#include <string>

std::string text_format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
