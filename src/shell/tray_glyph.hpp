#pragma once
// The tray glyph: a 36 x 36 RGBA PNG of a black lightning bolt, compiled in.

#include <span>

namespace kestrova::shell {

std::span<const unsigned char> tray_glyph_png();

}  // namespace kestrova::shell
