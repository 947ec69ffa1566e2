#include "mezztool/console_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kEmpty[] = "";

int32_t argument_number(const char *p)
{
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    uint32_t base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        ++p;
    }
    uint32_t value = 0;
    for (; *p != '\0' && *p != ' '; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * base + static_cast<uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            value = value * base + static_cast<uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            value = value * base + static_cast<uint32_t>(c - 'A' + 10);
    }
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

char *skip_to_space(char *p)
{
    while (*p != '\0' && *p != ' ')
        ++p;
    return p;
}

// Splits the arguments after the command word in place.  Every argument is
// cut off, the first four are kept.
void split_arguments(console_state &console)
{
    int32_t *const gNumber = console.gNumber;
    const char **const gString = console.gString;
    for (int i = 0; i < CONSOLE_ARGS; ++i) {
        gNumber[i] = 0;
        gString[i] = kEmpty;
    }
    char *p = skip_to_space(console.line);
    for (int arg = 0; *p == ' '; ++arg) {
        *p++ = '\0';
        while (*p == ' ')
            ++p;
        const bool kept = arg < CONSOLE_ARGS;
        if (*p == '"' || *p == '\'') {
            const char quote = *p++;
            if (kept)
                gString[arg] = p;
            char *close = strchr(p, quote);
            if (close == nullptr)
                return;
            *close = '\0';
            p = skip_to_space(close + 1);
        } else {
            if (kept) {
                gString[arg] = p;
                gNumber[arg] = argument_number(p);
            }
            p = skip_to_space(p);
        }
    }
}

} // namespace

console_state::console_state() : gString{kEmpty, kEmpty, kEmpty, kEmpty} {}

int console_number(const char *text, int64_t *value)
{
    const char *p = text;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == '\0')
        return 1;
    constexpr uint64_t kBeyond = uint64_t{1} << 33;
    uint64_t magnitude = 0;
    for (; *p != '\0'; ++p) {
        const int d = digit_value(*p);
        if (d >= base)
            return 1;
        if (magnitude < kBeyond)
            magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    const auto v = static_cast<int64_t>(magnitude);
    *value = negative ? -v : v;
    return 0;
}

const command_row *command_find(const command_table &table, const char *word, size_t length)
{
    for (size_t i = 0; i < table.count; ++i) {
        const command_row &row = table.rows[i];
        if (length >= table.min_lengths[i] && strncmp(row.name, word, length) == 0)
            return &row;
    }
    return nullptr;
}

int console_dispatch(console_state &console, const command_table &table)
{
    char *const line = console.line;
    if (line[0] == '#') {
        printf("Execute shell command \"%s\"\n", line + 1);
        console.cursor = 0;
        fflush(stdout); // the shell's output comes after the announcement
        return system(line + 1) != 0 ? 1 : 0;
    }

    const command_row *row = command_find(table, line, strcspn(line, " "));
    console.cursor = 0;
    if (row == nullptr) {
        printf("Unknown command: \"%s\"\n", line);
        return 1;
    }

    split_arguments(console);
    printf("Execute command: \"%s\"\n", row->name);
    return row->handler(command_args{console.gNumber, console.gString, table, console});
}

bool console_line_fits(size_t length)
{
    if (length <= CONSOLE_LINE_MAX)
        return true;
    printf("Console command too long: %zu characters, at most %d\n", length, CONSOLE_LINE_MAX);
    return false;
}

int console_execute(console_state &console, const command_table &table, const char *line)
{
    const size_t n = strlen(line);
    if (!console_line_fits(n))
        return 1;
    memcpy(console.line, line, n + 1);
    console.length = static_cast<int>(n);
    console.cursor = 0;
    const int result = console_dispatch(console, table);
    console.line[console.cursor] = '\0';
    console.length = 0;
    return result;
}
