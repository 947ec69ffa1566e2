// The mezzanine link: SPI port 1 at 12 MHz with the router in mode 5, open
// for the whole console or one-shot run.
#pragma once

// The port's handle as spi_open gives it, 0 when it could not be opened.
int mezz_link_open();
void mezz_link_close();
// Non-zero while the link is open.
int mezz_link_is_open();

// The link open for as long as the guard lives.
class mezz_link_guard {
public:
    mezz_link_guard() { mezz_link_open(); }
    ~mezz_link_guard() { mezz_link_close(); }
    mezz_link_guard(const mezz_link_guard &) = delete;
    mezz_link_guard &operator=(const mezz_link_guard &) = delete;
};
