// A 24-bit picture and its BMP file form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    uint8_t r, g, b;
};

class Canvas {
public:
    Canvas(int width, int height, Rgb background);

    int Width() const { return width_; }
    int Height() const { return height_; }

    // Clipped to the picture.
    void Fill(int x, int y, int w, int h, Rgb colour);
    void Frame(int x, int y, int w, int h, int thickness, Rgb colour);
    void Cross(int x, int y, int arm, Rgb colour);

    // Each pixel of `small` becomes a factor x factor block at the origin.
    void Blow(const Canvas &small, int factor);

    // Uncompressed bottom-up BMP with the 54-byte header.
    std::string Bmp() const;

private:
    int width_, height_;
    std::vector<Rgb> pixels_; // top row first
};
