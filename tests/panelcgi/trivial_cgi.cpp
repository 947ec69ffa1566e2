// The floor of any CGI for the benchmark: the bmp header, then the file
// screen.bmp beside the CGI's configuration (PANELCGI_CONFIG) copied to
// standard output.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main()
{
    const char *config = getenv("PANELCGI_CONFIG");
    if (config == nullptr)
        return 1;
    std::string path = config;
    path = path.substr(0, path.rfind('/') + 1) + "screen.bmp";
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 1;
    static const char header[] =
        "Cache-Control: no-store, no-cache, public, must-revalidate\nContent-type: image/bmp\n\n";
    if (write(1, header, strlen(header)) < 0)
        return 1;
    static char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(1, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0)
                return 1;
            done += w;
        }
    }
    return 0;
}
