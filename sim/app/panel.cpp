#include "panel.h"

#include "canvas.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t CmdReady = 100, CmdLcd = 50, CmdLogText = 51, CmdStatus = 52;
constexpr uint16_t TypeMouse = 59;
constexpr uint32_t MouseUpdateFlag = 0x8000;
constexpr char Close = 23;
constexpr char TextEnd = 3;
constexpr size_t SmallScreenBytes = 54 + 480 * 272 * 3;
constexpr size_t MaxClicks = 64;
constexpr size_t MaxEvents = 500;
constexpr int LargeWidth = 1920, LargeHeight = 1080;

// Key codes of the front panel.
constexpr uint32_t KeyM1 = 1, KeyM8 = 8, KeyUp = 9, KeyLeft = 10, KeyRight = 11, KeyOk = 12,
                   KeyDown = 13, KeyU1 = 14, KeyU8 = 21;

constexpr Rgb Background{20, 24, 40}, Tab{70, 70, 90}, ActiveTab{240, 200, 40},
    RowBox{50, 60, 90}, SelectedRow{90, 120, 200}, ValueBar{60, 200, 90},
    ConfirmedFrame{120, 255, 120}, LedOn{255, 60, 60}, LedOff{60, 20, 20};
constexpr Rgb ScreenColour[5] = {{255, 255, 255}, {255, 80, 80}, {80, 255, 80}, {80, 140, 255},
                                 {255, 230, 60}};

uint32_t Get32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A log name is a plain file name inside the log folder.
bool PlainName(const std::string &name)
{
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

// Apart from the CGI's own escaping on purpose: the simulated application
// is the CGI's independent peer and links none of the product's code.
std::string XmlText(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

AppReply Text(std::string text)
{
    return std::make_shared<const std::string>(std::move(text));
}

std::string TextReply(const std::string &text)
{
    return text + TextEnd;
}

} // namespace

AppRequest DecodeRecord(const uint8_t record[AppRecordSize])
{
    AppRequest r;
    r.Magic = Get32(record);
    r.Type = Get16(record + 4);
    r.Aux = Get16(record + 6);
    r.TextLen = Get16(record + 8);
    r.Index = Get16(record + 10);
    r.Param = Get32(record + 12);
    r.Command = Get32(record + 16);
    return r;
}

Panel::Panel(std::string logDir, std::string statusNote)
    : logDir_(std::move(logDir)), statusNote_(std::move(statusNote))
{
}

AppReply Panel::Answer(const AppRequest &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.Type == TypeMouse)
        return Mouse(request);
    switch (request.Command) {
    case CmdReady:
        return Text("G");
    case CmdLcd:
        if (request.Param > 2)
            return Text(std::string(1, Close)); // no such LCD
        return Screen(static_cast<int>(request.Param));
    case CmdLogText:
        return Text(LogReply(request));
    case CmdStatus:
        return Text(StatusXml());
    default:
        return Key(request.Command);
    }
}

AppReply Panel::Key(uint32_t code)
{
    if (code >= KeyM1 && code <= KeyM8) {
        page_ = static_cast<int>(code - KeyM1);
        row_ = 0;
    } else if (code == KeyUp) {
        row_ = (row_ + Rows - 1) % Rows;
    } else if (code == KeyDown) {
        row_ = (row_ + 1) % Rows;
    } else if (code == KeyLeft) {
        if (values_[page_][row_] > 0)
            --values_[page_][row_];
    } else if (code == KeyRight) {
        if (values_[page_][row_] < MaxValue)
            ++values_[page_][row_];
    } else if (code == KeyOk) {
        confirmed_[page_][row_] = !confirmed_[page_][row_];
    } else if (code >= KeyU1 && code <= KeyU8) {
        leds_[code - KeyU1] = !leds_[code - KeyU1];
    } else {
        return Text(std::string(1, Close)); // not a key of this panel
    }
    Event("key " + std::to_string(code) + ": page " + std::to_string(page_ + 1) + " row " +
          std::to_string(row_ + 1) + " value " + std::to_string(values_[page_][row_]));
    return Screen(0);
}

AppReply Panel::Mouse(const AppRequest &request)
{
    const bool update = (request.Command & MouseUpdateFlag) != 0;
    const uint32_t x = request.Command & ~MouseUpdateFlag;
    const uint32_t y = request.Param;
    if (request.Aux < 1 || request.Aux > 4 || x >= LargeWidth || y >= LargeHeight)
        return Text(std::string(1, Close)); // off the panel
    clicks_.push_back({request.Aux, static_cast<uint16_t>(x), static_cast<uint16_t>(y), update});
    if (clicks_.size() > MaxClicks)
        clicks_.pop_front();
    Event(std::string(update ? "mouse update" : "mouse down") + " screen " +
          std::to_string(request.Aux) + " at " + std::to_string(x) + "," + std::to_string(y));
    return update ? Text("Y") : Screen(2);
}

std::string Panel::LogReply(const AppRequest &request)
{
    if (!request.Text.empty()) {
        if (logDir_.empty() || !PlainName(request.Text))
            return TextReply("ERROR: no log named '" + request.Text + "'\n");
        return logDir_ + "/" + request.Text; // the CGI copies the file
    }
    // Log N from entry S on, at most P entries (0: all).
    const size_t first = request.Aux;
    const size_t count = request.Index == 0 ? events_.size() : request.Index;
    std::string text = "<pre>log " + std::to_string(request.Param) + "\n";
    for (size_t i = first; i < events_.size() && i - first < count; ++i)
        text += std::to_string(i) + " " + events_[i] + "\n";
    return TextReply(text + "</pre>\n");
}

std::string Panel::StatusXml() const
{
    std::string xml = "<?xml version=\"1.0\"?>\n<status>\n  <page>" + std::to_string(page_ + 1) +
                      "</page>\n  <row>" + std::to_string(row_ + 1) + "</row>\n  <value>" +
                      std::to_string(values_[page_][row_]) + "</value>\n  <leds>";
    for (bool on : leds_)
        xml += on ? '1' : '0';
    xml += "</leds>\n  <clicks>" + std::to_string(clicks_.size()) + "</clicks>\n";
    if (!statusNote_.empty())
        xml += "  <note>" + XmlText(statusNote_) + "</note>\n";
    xml += "</status>\n";
    // The CGI reads a status reply up to the small screen's size.
    xml.resize(SmallScreenBytes - 1, ' ');
    return xml + "\n";
}

void Panel::DrawMenu(Canvas &c) const
{
    for (int p = 0; p < Pages; ++p)
        c.Fill(p * 60 + 2, 2, 56, 28, p == page_ ? ActiveTab : Tab);
    for (int r = 0; r < Rows; ++r) {
        const int y = 40 + r * 34;
        c.Fill(10, y, 460, 30, r == row_ ? SelectedRow : RowBox);
        c.Fill(20, y + 8, values_[page_][r] * 44, 14, ValueBar);
        if (confirmed_[page_][r])
            c.Frame(10, y, 460, 30, 3, ConfirmedFrame);
    }
    for (int l = 0; l < Leds; ++l)
        c.Fill(l * 60 + 20, 250, 20, 16, leds_[l] ? LedOn : LedOff);
}

std::string Panel::SmallScreen() const
{
    Canvas c(480, 272, Background);
    DrawMenu(c);
    return c.Bmp();
}

std::string Panel::SecondScreen() const
{
    Canvas c(480, 272, Background);
    for (int l = 0; l < Leds; ++l)
        c.Fill(l * 60 + 5, 60, 50, 150, leds_[l] ? LedOn : LedOff);
    c.Fill(0, 240, static_cast<int>(clicks_.size()) * 7, 20, ScreenColour[0]);
    return c.Bmp();
}

std::string Panel::LargeScreen() const
{
    Canvas small(480, 272, Background);
    DrawMenu(small);
    Canvas c(LargeWidth, LargeHeight, Background);
    c.Blow(small, 4);
    for (const Click &k : clicks_)
        c.Cross(k.x, k.y, k.update ? 4 : 12, ScreenColour[k.screen]);
    return c.Bmp();
}

AppReply Panel::Screen(int lcd)
{
    Drawn &d = drawn_[lcd];
    if (d.version != version_) {
        d.bmp = Text(lcd == 0 ? SmallScreen() : lcd == 1 ? SecondScreen() : LargeScreen());
        d.version = version_;
    }
    return d.bmp;
}

void Panel::Event(const std::string &line)
{
    ++version_;
    events_.push_back(line);
    if (events_.size() > MaxEvents)
        events_.erase(events_.begin());
    if (logDir_.empty())
        return;
    const int fd = open((logDir_ + "/events.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}
