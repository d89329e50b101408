#include "platform/ui/text_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace plat::ui::detail {
namespace {

// A character of a face as rendered once: its coverage, where it sits and how far it moves the pen.
struct Glyph {
    bool loaded = false;
    int left = 0;
    int top = 0;
    int advance = 0;
    unsigned rows = 0;
    unsigned width = 0;
    std::vector<unsigned char> coverage;  // rows * width
};

constexpr const char* kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

class Fonts {
  public:
    ~Fonts() {
        for (auto& [key, face] : faces_) FT_Done_Face(face);
        if (library_) FT_Done_FreeType(library_);
    }

    std::mutex lock;

    // The face's characters as they render, kept for the next string; looked up once a string.
    std::array<Glyph, 256>& GlyphsOf(FT_Face face) {
        auto& glyphs = glyphs_[face];
        if (!glyphs) glyphs = std::make_unique<std::array<Glyph, 256>>();
        return *glyphs;
    }
    // A character of the face's table, rendered at its first use. Null when it cannot load.
    const Glyph* Rendered(std::array<Glyph, 256>& glyphs, FT_Face face, unsigned char c, FT_Int32 load) {
        Glyph& g = glyphs[c];
        if (!g.loaded) {
            if (FT_Load_Char(face, c, load) != 0) return nullptr;
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
            g.rows = bitmap.rows;
            g.width = bitmap.width;
            g.coverage.resize(static_cast<size_t>(g.rows) * g.width);
            for (unsigned row = 0; row < g.rows; ++row)
                for (unsigned col = 0; col < g.width; ++col)
                    g.coverage[static_cast<size_t>(row) * g.width + col] =
                        bitmap.buffer[row * bitmap.pitch + col];
            g.loaded = true;
        }
        return &g;
    }

    // The pen advance of a character as loaded without rendering; 0 when it cannot load.
    int Advance(FT_Face face, unsigned char c, FT_Int32 load) {
        auto& advances = advances_[face];
        if (!advances) {
            advances = std::make_unique<std::array<int, 256>>();
            advances->fill(-1);
        }
        int& a = (*advances)[c];
        if (a < 0)
            a = FT_Load_Char(face, c, load) != 0 ? 0 : static_cast<int>((face->glyph->advance.x + 32) >> 6);
        return a;
    }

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
    std::map<FT_Face, std::unique_ptr<std::array<Glyph, 256>>> glyphs_;
    std::map<FT_Face, std::unique_ptr<std::array<int, 256>>> advances_;
};

Fonts& TheFonts() {
    static Fonts fonts;
    return fonts;
}

constexpr FT_Int32 kLoad = FT_LOAD_TARGET_LIGHT;

int Advance(FT_Face face, unsigned char c) {
    return TheFonts().Advance(face, c, kLoad);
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
    auto& glyphs = fonts.GlyphsOf(face);
    int penX = x;
    for (unsigned char c : text) {
        const Glyph* glyph = fonts.Rendered(glyphs, face, c, kLoad | FT_LOAD_RENDER);
        if (!glyph) continue;
        // The rows and columns of the glyph that fall inside both the clip and the surface.
        const int left = penX + glyph->left, top = baseline - glyph->top;
        const int firstCol = std::max({0, clip.left - left, -left});
        const int endCol =
            std::min({static_cast<int>(glyph->width), clip.right - left, surface.width - left});
        const int firstRow = std::max({0, clip.top - top, -top});
        const int endRow = std::min({static_cast<int>(glyph->rows), clip.bottom - top, surface.height - top});
        for (int row = firstRow; row < endRow; ++row) {
            const unsigned char* coverage = glyph->coverage.data() + static_cast<size_t>(row) * glyph->width;
            uint32_t* line = surface.pixels.data() + static_cast<size_t>(top + row) * surface.width;
            for (int col = firstCol; col < endCol; ++col) {
                const uint32_t a = coverage[col];
                if (a == 0) continue;
                uint32_t& d = line[left + col];
                auto mix = [a](uint32_t fg, uint32_t bg) { return (fg * a + bg * (255 - a) + 127) / 255; };
                d = (mix(r, (d >> 16) & 0xFF) << 16) | (mix(g, (d >> 8) & 0xFF) << 8) | mix(b, d & 0xFF);
            }
        }
        penX += glyph->advance;
    }
}

}  // namespace plat::ui::detail
