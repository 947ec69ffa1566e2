#include "mezztool/console_table.h"
#include "mezztool/console.h"
#include "mezztool/mailbox.h"
#include "mezztool/mezz_commands.h"
#include "mezztool/mezz_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kEmpty[] = "";

int cmd_file()
{
    // The name on the mezzanine side is the second argument, else the path exactly as typed.
    mezz_send_file(gString[0], gString[1][0] != '\0' ? gString[1] : gString[0]);
    return 0;
}

int cmd_fread()
{
    mezz_cmd_fread(gNumber[0]);
    return 0;
}

int cmd_fwrite()
{
    mezz_cmd_fwrite(gNumber[0], gNumber[1]);
    return 0;
}

int cmd_id()
{
    mezz_id_report();
    return 0;
}

int cmd_power()
{
    mezz_cmd_power(gNumber[0]);
    return 0;
}

int cmd_reset()
{
    mezz_cmd_reset(gNumber[0]);
    return 0;
}

int cmd_system() { return mezz_send_system(gString[0]); }

int cmd_params()
{
    for (int i = 0; i < CONSOLE_ARGS; ++i)
        printf("gNumber[%d] = 0x%08x (%d)\n", i, static_cast<unsigned>(gNumber[i]), static_cast<int>(gNumber[i]));
    for (int i = 0; i < CONSOLE_ARGS; ++i)
        printf("gString[%d] = \"%s\"\n", i, gString[i]);
    return 0;
}

int cmd_history()
{
    for (int n = CONSOLE_HISTORY_LINES - 1; n >= 0; --n)
        printf("%d: %s\n", n, console_history[n]);
    return 0;
}

int cmd_quit()
{
    console_quit = 1;
    return 0;
}

int cmd_list()
{
    printf("Commands available:\n");
    for (const command_row *row = command_table; row->handler != nullptr; ++row)
        printf("%s\n", row->name);
    return 0;
}

unsigned common_prefix(const char *a, const char *b)
{
    unsigned k = 0;
    while (a[k] != '\0' && a[k] == b[k])
        ++k;
    return k;
}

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

char *skip_to_space(char *p)
{
    while (*p != '\0' && *p != ' ')
        ++p;
    return p;
}

// Splits the arguments after the command word in place.  Every argument is
// cut off, the first four are kept.
void split_arguments()
{
    for (int i = 0; i < CONSOLE_ARGS; ++i) {
        gNumber[i] = 0;
        gString[i] = kEmpty;
    }
    char *p = skip_to_space(console_line);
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

command_row command_table[COMMAND_TABLE_ROWS + 1] = {
    {"erase", 0, console_cmd_erase},
    {"fids", 0, console_cmd_fids},
    {"file", 0, cmd_file},
    {"fread", 0, cmd_fread},
    {"fwrite", 0, cmd_fwrite},
    {"id", 0, cmd_id},
    {"metadata", 0, console_cmd_metadata},
    {"program", 4, console_cmd_program},
    {"power", 0, cmd_power},
    {"reset", 0, cmd_reset},
    {"system", 0, cmd_system},
    {"xread", 0, cmd_fread},
    {"xwrite", 0, cmd_fwrite},
    {"params", 6, cmd_params},
    {"history", 0, cmd_history},
    {"quit", 0, cmd_quit},
    {"?", 0, cmd_list},
    {"", 0, nullptr},
};

char console_line[CONSOLE_LINE_SIZE];
int console_cursor;
int console_length;
char console_history[CONSOLE_HISTORY_LINES][CONSOLE_LINE_SIZE];
int console_quit;
int32_t gNumber[CONSOLE_ARGS];
const char *gString[CONSOLE_ARGS] = {kEmpty, kEmpty, kEmpty, kEmpty};

void command_table_prepare()
{
    for (command_row *a = command_table; a->handler != nullptr; ++a) {
        for (command_row *b = a + 1; b->handler != nullptr; ++b) {
            const unsigned needed = common_prefix(a->name, b->name) + 1;
            if (a->min_length < needed)
                a->min_length = needed;
            if (b->min_length < needed)
                b->min_length = needed;
        }
    }
}

int console_dispatch()
{
    if (console_line[0] == '#') {
        printf("Execute shell command \"%s\"\n", console_line + 1);
        console_cursor = 0;
        fflush(stdout); // the shell's output comes after the announcement
        return system(console_line + 1);
    }

    // Only the first min_length characters are compared: "prog" and "progXYZ" both select "program".
    const command_row *row = command_table;
    while (row->handler != nullptr && strncmp(row->name, console_line, row->min_length) != 0)
        ++row;
    console_cursor = 0;
    if (row->handler == nullptr) {
        printf("Unknown command: \"%s\"\n", console_line);
        return -1;
    }

    split_arguments();
    printf("Execute command: \"%s\"\n", row->name);
    return row->handler();
}

int console_execute_line(const char *line)
{
    command_table_prepare();
    const size_t n = strnlen(line, CONSOLE_LINE_SIZE - 1);
    memcpy(console_line, line, n);
    console_line[n] = '\0';
    console_length = static_cast<int>(n);
    console_cursor = 0;
    const int result = console_dispatch();
    console_line[console_cursor] = '\0';
    console_length = 0;
    return result;
}
