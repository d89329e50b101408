// Pictures of the screen: 32-bit 0x00RRGGBB pixels, rows top down, written and read as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::ui {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    Image() = default;
    Image(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Image&) const = default;
};

// Both return false with the reason in error (naming the file) and leave nothing half written behind.
bool WritePng(const std::string& path, const Image& image, std::string& error);
bool ReadPng(const std::string& path, Image& image, std::string& error);

}  // namespace plat::ui
