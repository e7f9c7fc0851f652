// The eyedropper: a colour taken from the input picture, so that a user keys
// by pointing at the background instead of measuring it.
//
// A point is "X,Y" (the pixel in column X, row Y of the frame, counted from
// 0 at its top-left pixel: the display window, as a viewer shows it; see
// frame_coords.h) or "X,Y,R" (the mean over the square of side 2R+1 around
// it, the part inside the data window). Colours come from the channels
// fileToHost() keys, at full resolution, as the straight colour the effect is
// handed (a premultiplied file's divided by alpha), and are rounded to the
// 0..255 of a colour parameter; of a half or float picture they are also
// given in floats, which hold values above 1.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "clip_reader.h"
#include "hostsim/host.h"
#include "image_io.h"

namespace dozkey {

// The largest radius a pick takes, as `pick R` and as `@X,Y,R`.
inline constexpr int kMaxPickRadius = 10000;

struct PickPoint {
    int x = 0, y = 0, radius = 0;
};

// "X,Y" or "X,Y,R" with non-negative integers; nothing for another text.
std::optional<PickPoint> parsePickPoint(std::string_view text);

// A picked colour: in 8 bits, and of a half or float picture also in
// floats, unclamped above 1 (HDR values), negative values taken as 0.
struct PickedColor {
    PF_Pixel bytes{};
    std::optional<PF_PixelFloat> floats;
};

// The colour at `point` (frame coordinates) of `image`. Throws
// Failure(kExitUsage) when the point lies outside the frame, naming its size,
// or in the frame but outside the data window, naming both windows; or when
// the radius is above kMaxPickRadius.
PickedColor pickColor(const FileImage& image, PickPoint point);

// The colour value a pick stands for: R,G,B in floats for a float picture,
// else R,G,B from 0 to 255.
std::string colorValueText(const PickedColor& color);

// `dozkey pick IMAGE X,Y [R]`: prints the colour in every form a colour
// value takes, one per line: "#RRGGBB" then "R,G,B", and of a half or float
// picture then "R,G,B" in floats (the form @X,Y takes from it).
// `alphaIn`, when given, overrides how the file's colour relates to alpha.
// `color` overrides a clip's colour matrix and range, as render's
// --input-matrix and --input-range do.
void runPick(const std::filesystem::path& image, const std::string& point, int radius,
             std::optional<Alpha> alphaIn, const ClipColorOverride& color, std::ostream& out);

}  // namespace dozkey
