// The 256-colour palette shared by the VT emulator, the buffer's colour kinds and the view.
#include <array>

#include "terminal/terminal_types.h"

namespace vantor {

namespace {

constexpr TColor Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16);
}

// The 16 ANSI colours (xterm's values), the 6 x 6 x 6 cube and 24 greys.
struct TPalette {
    std::array<TColor, 256> Colors{};
    constexpr TPalette() {
        constexpr TColor ansi[16] = {
            Rgb(0, 0, 0),       Rgb(205, 0, 0),   Rgb(0, 205, 0),   Rgb(205, 205, 0),
            Rgb(0, 0, 238),     Rgb(205, 0, 205), Rgb(0, 205, 205), Rgb(229, 229, 229),
            Rgb(127, 127, 127), Rgb(255, 0, 0),   Rgb(0, 255, 0),   Rgb(255, 255, 0),
            Rgb(92, 92, 255),   Rgb(255, 0, 255), Rgb(0, 255, 255), Rgb(255, 255, 255)};
        for (int i = 0; i < 16; ++i) Colors[static_cast<std::size_t>(i)] = ansi[i];
        constexpr std::uint32_t levels[6] = {0, 95, 135, 175, 215, 255};
        for (int i = 0; i < 216; ++i) {
            Colors[16 + static_cast<std::size_t>(i)] =
                Rgb(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]);
        }
        for (int i = 0; i < 24; ++i) {
            const auto v = static_cast<std::uint32_t>(8 + 10 * i);
            Colors[232 + static_cast<std::size_t>(i)] = Rgb(v, v, v);
        }
    }
};

}  // namespace

// Made at compile time.
constinit const std::array<TColor, 256> TerminalPaletteColors = TPalette{}.Colors;

}  // namespace vantor
