#include "canvas.h"

#include <algorithm>

namespace {

void Put16(std::string &out, uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string &out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

} // namespace

Canvas::Canvas(int width, int height, Rgb background)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, background)
{
}

void Canvas::Fill(int x, int y, int w, int h, Rgb colour)
{
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
    for (int row = y0; row < y1; ++row)
        for (int col = x0; col < x1; ++col)
            pixels_[static_cast<size_t>(row) * width_ + col] = colour;
}

void Canvas::Frame(int x, int y, int w, int h, int thickness, Rgb colour)
{
    Fill(x, y, w, thickness, colour);
    Fill(x, y + h - thickness, w, thickness, colour);
    Fill(x, y, thickness, h, colour);
    Fill(x + w - thickness, y, thickness, h, colour);
}

void Canvas::Cross(int x, int y, int arm, Rgb colour)
{
    Fill(x - arm, y - 1, 2 * arm + 1, 3, colour);
    Fill(x - 1, y - arm, 3, 2 * arm + 1, colour);
}

void Canvas::Blow(const Canvas &small, int factor)
{
    for (int row = 0; row < small.height_ * factor && row < height_; ++row) {
        const Rgb *from = &small.pixels_[static_cast<size_t>(row / factor) * small.width_];
        Rgb *to = &pixels_[static_cast<size_t>(row) * width_];
        for (int col = 0; col < small.width_ * factor && col < width_; ++col)
            to[col] = from[col / factor];
    }
}

std::string Canvas::Bmp() const
{
    const uint32_t rowBytes = (static_cast<uint32_t>(width_) * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height_);
    std::string out = "BM";
    Put32(out, 54 + imageBytes);
    Put32(out, 0);
    Put32(out, 54);                            // pixel data offset
    Put32(out, 40);                            // BITMAPINFOHEADER
    Put32(out, static_cast<uint32_t>(width_));
    Put32(out, static_cast<uint32_t>(height_)); // positive: bottom-up
    Put16(out, 1);                             // planes
    Put16(out, 24);                            // bits per pixel
    Put32(out, 0);                             // no compression
    Put32(out, imageBytes);
    Put32(out, 2835);                          // 72 dpi
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    out.resize(54 + imageBytes, '\0');
    char *to = &out[54];
    for (int row = height_ - 1; row >= 0; --row, to += rowBytes) {
        const Rgb *p = &pixels_[static_cast<size_t>(row) * width_];
        for (int col = 0; col < width_; ++col) {
            to[3 * col] = static_cast<char>(p[col].b);
            to[3 * col + 1] = static_cast<char>(p[col].g);
            to[3 * col + 2] = static_cast<char>(p[col].r);
        }
    }
    return out;
}
