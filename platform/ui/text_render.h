// Text through FreeType in one pinned font (DejaVu Sans from the fonts-dejavu-core package), so that
// a picture of a window is the same on every machine the project is built on. Every face name maps to
// it; a weight of 600 or more takes its bold cut.
#pragma once

#include <string_view>

#include "platform/ui/image.h"
#include "platform/ui/wingdi.h"

namespace plat::ui::detail {

struct FontMetrics {
    int ascent = 0;
    int descent = 0;
    int height = 0;
    int averageWidth = 0;
};

FontMetrics MetricsOf(const LOGFONTA& font);
int TextWidth(const LOGFONTA& font, std::string_view text);
// Draws the text with its top at y, blended in colour over the surface, only inside clip.
void DrawString(Image& surface, const RECT& clip, int x, int y, const LOGFONTA& font, std::string_view text,
                COLORREF color);

}  // namespace plat::ui::detail
