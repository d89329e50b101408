#include "platform/ui/text_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace plat::ui::detail {
namespace {

constexpr const char* kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

class Fonts {
  public:
    ~Fonts() {
        for (auto& [key, face] : faces_) FT_Done_Face(face);
        if (library_) FT_Done_FreeType(library_);
    }

    std::mutex lock;

    // The face at its pixel size, or null (reported once) when the font is not installed.
    FT_Face Face(const LOGFONTA& font) {
        if (!library_ && !failed_ && FT_Init_FreeType(&library_) != 0) Fail("FreeType could not start");
        if (!library_) return nullptr;
        bool bold = font.lfWeight >= 600;
        int pixels = PixelSize(font, bold);
        auto key = std::make_pair(bold, pixels);
        if (auto it = faces_.find(key); it != faces_.end()) return it->second;
        FT_Face face = nullptr;
        const char* path = bold ? kBold : kRegular;
        if (FT_New_Face(library_, path, 0, &face) != 0) {
            Fail(std::string(path) + " cannot be read (scripts/deps.sh installs fonts-dejavu-core)");
            return nullptr;
        }
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
        faces_[key] = face;
        return face;
    }

  private:
    // A negative height is the character height, a positive one the cell's, as GDI reads them.
    int PixelSize(const LOGFONTA& font, bool bold) {
        if (font.lfHeight < 0) return -font.lfHeight;
        if (font.lfHeight == 0) return 11;
        if (cellRatio_[bold] == 0) {
            FT_Face face = nullptr;
            if (FT_New_Face(library_, bold ? kBold : kRegular, 0, &face) == 0) {
                cellRatio_[bold] =
                    static_cast<double>(face->units_per_EM) / (face->ascender - face->descender);
                FT_Done_Face(face);
            } else {
                cellRatio_[bold] = 1.0;
            }
        }
        int size = static_cast<int>(std::lround(font.lfHeight * cellRatio_[bold]));
        return size > 0 ? size : 1;
    }

    void Fail(const std::string& why) {
        if (!failed_) std::fprintf(stderr, "text: %s; text is not drawn\n", why.c_str());
        failed_ = true;
    }

    FT_Library library_ = nullptr;
    bool failed_ = false;
    double cellRatio_[2] = {0, 0};
    std::map<std::pair<bool, int>, FT_Face> faces_;
};

Fonts& TheFonts() {
    static Fonts fonts;
    return fonts;
}

constexpr FT_Int32 kLoad = FT_LOAD_TARGET_LIGHT;

int Advance(FT_Face face, unsigned char c) {
    if (FT_Load_Char(face, c, kLoad) != 0) return 0;
    return static_cast<int>((face->glyph->advance.x + 32) >> 6);
}

}  // namespace

FontMetrics MetricsOf(const LOGFONTA& font) {
    auto& fonts = TheFonts();
    std::lock_guard guard(fonts.lock);
    FontMetrics m;
    FT_Face face = fonts.Face(font);
    if (!face) {
        m.ascent = 9;
        m.descent = 2;
        m.height = 11;
        m.averageWidth = 5;
        return m;
    }
    m.ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    m.descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    m.height = m.ascent + m.descent;
    // The average over the alphabet, as the dialog base units are measured.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    int total = 0;
    for (const char* p = kAlphabet; *p; ++p) total += Advance(face, static_cast<unsigned char>(*p));
    m.averageWidth = (total / 26 + 1) / 2;
    return m;
}

int TextWidth(const LOGFONTA& font, std::string_view text) {
    auto& fonts = TheFonts();
    std::lock_guard guard(fonts.lock);
    FT_Face face = fonts.Face(font);
    if (!face) return static_cast<int>(text.size()) * 5;
    int width = 0;
    for (unsigned char c : text) width += Advance(face, c);
    return width;
}

void DrawString(Image& surface, const RECT& clip, int x, int y, const LOGFONTA& font, std::string_view text,
                COLORREF color) {
    auto& fonts = TheFonts();
    std::lock_guard guard(fonts.lock);
    FT_Face face = fonts.Face(font);
    if (!face) return;
    const int baseline = y + static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    const uint32_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    int penX = x;
    for (unsigned char c : text) {
        if (FT_Load_Char(face, c, kLoad | FT_LOAD_RENDER) != 0) continue;
        FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            int py = baseline - glyph->bitmap_top + static_cast<int>(row);
            if (py < clip.top || py >= clip.bottom || py < 0 || py >= surface.height) continue;
            for (unsigned col = 0; col < bitmap.width; ++col) {
                int px = penX + glyph->bitmap_left + static_cast<int>(col);
                if (px < clip.left || px >= clip.right || px < 0 || px >= surface.width) continue;
                uint32_t a = bitmap.buffer[row * bitmap.pitch + col];
                if (a == 0) continue;
                uint32_t& d = surface.At(px, py);
                auto mix = [a](uint32_t fg, uint32_t bg) { return (fg * a + bg * (255 - a) + 127) / 255; };
                d = (mix(r, (d >> 16) & 0xFF) << 16) | (mix(g, (d >> 8) & 0xFF) << 8) | mix(b, d & 0xFF);
            }
        }
        penX += static_cast<int>((glyph->advance.x + 32) >> 6);
    }
}

}  // namespace plat::ui::detail
