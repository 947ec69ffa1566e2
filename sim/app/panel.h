// The simulated instrument's front panel: a menu that the keys move
// through, LEDs, and the mouse clicks of the remote page; and the replies
// the instrument application gives to the CGI's requests.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Canvas;

// A request as the CGI sends it: the 20-byte record (little-endian) and,
// for a log request, its text.
struct AppRequest {
    uint32_t Magic = 0;
    uint16_t Type = 0;
    uint16_t Aux = 0;
    uint16_t TextLen = 0;
    uint16_t Index = 0;
    uint32_t Param = 0;
    uint32_t Command = 0;
    std::string Text; // without its terminating zero
};

constexpr uint32_t AppMagic = 0xA55ACB12;
constexpr size_t AppRecordSize = 20;

AppRequest DecodeRecord(const uint8_t record[AppRecordSize]);

// A reply, shared: a screen goes out as drawn, without a copy per request.
using AppReply = std::shared_ptr<const std::string>;

class Panel {
public:
    // logDir: folder whose files a log request may name ("" for none); the
    // panel also keeps its event log there as events.log.
    // statusNote: text for a <note> element of the status XML ("" for none).
    Panel(std::string logDir, std::string statusNote);

    // The reply to one request, all at once.
    AppReply Answer(const AppRequest &request);

private:
    struct Click {
        uint16_t screen, x, y;
        bool update;
    };
    static constexpr int Pages = 8, Rows = 6, Leds = 8, MaxValue = 10;

    AppReply Key(uint32_t code);
    AppReply Mouse(const AppRequest &request);
    std::string LogReply(const AppRequest &request);
    std::string StatusXml() const;
    void DrawMenu(Canvas &c) const;
    std::string SmallScreen() const;
    std::string SecondScreen() const;
    std::string LargeScreen() const;
    void Event(const std::string &line);
    // The screens as the panel last drew them; any change redraws.
    AppReply Screen(int lcd);

    std::mutex mutex_;
    const std::string logDir_;
    const std::string statusNote_;
    int page_ = 0, row_ = 0;
    int values_[Pages][Rows] = {};
    bool confirmed_[Pages][Rows] = {};
    bool leds_[Leds] = {};
    std::deque<Click> clicks_;
    std::vector<std::string> events_;
    unsigned version_ = 0;
    struct Drawn {
        unsigned version = ~0u;
        AppReply bmp;
    } drawn_[3];
};
