#pragma once

namespace kelvara {

// An sRGB colour at full opacity, channels 0…1; core holds colours as plain values and the
// widget layer turns them into QColor.
struct RgbColor {
    double red;
    double green;
    double blue;

    // A channel rounded to 8 bits.
    static constexpr int to8Bit(double channel) { return int(channel * 255.0 + 0.5); }
    constexpr int red8() const { return to8Bit(red); }
    constexpr int green8() const { return to8Bit(green); }
    constexpr int blue8() const { return to8Bit(blue); }

    friend constexpr bool operator==(const RgbColor&, const RgbColor&) = default;
};

// The brand colours of the user interface. Immutable; readable from any thread.
struct Brand {
    Brand() = delete;

    static constexpr RgbColor navy{0.059, 0.106, 0.176}; // #0F1B2D
    static constexpr RgbColor card{0.098, 0.157, 0.235}; // #19283C
    static constexpr RgbColor teal{0.176, 0.545, 0.478}; // #2D8B7A
};

} // namespace kelvara
