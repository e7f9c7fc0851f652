// The fresh check's reading of the demo's picture (scripts/fresh-check.sh runs
// it in the new root): out/lemur_keyed.png, read back with OpenImageIO as the
// demo installed it, must be a PNG with alpha of the sample's size, with a
// transparent background and an opaque lemur.
//   fresh_check_keyed PICTURE
// Exit status: 0 as expected, 1 not (the reason on stderr), 2 bad usage.
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PICTURE\n", argv[0]);
        return 2;
    }
    auto in = OIIO::ImageInput::open(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], OIIO::geterror().c_str());
        return 1;
    }
    const OIIO::ImageSpec spec = in->spec();
    const std::string format = in->format_name();
    std::printf("%s: %s, %dx%d, %d channels, alpha channel %d\n", argv[1], format.c_str(), spec.width,
                spec.height, spec.nchannels, spec.alpha_channel);
    if (format != "png" || spec.nchannels != 4 || spec.alpha_channel != 3 || spec.width != 680 ||
        spec.height != 440) {
        std::fprintf(stderr, "expected a 680x440 RGBA PNG\n");
        return 1;
    }
    std::vector<unsigned char> rgba(static_cast<size_t>(spec.width) * spec.height * 4);
    if (!in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, rgba.data())) {
        std::fprintf(stderr, "cannot read the pixels: %s\n", in->geterror().c_str());
        return 1;
    }
    auto alpha = [&](int x, int y) { return rgba[(static_cast<size_t>(y) * spec.width + x) * 4 + 3]; };
    const int background = alpha(20, 20);
    const int lemur = alpha(340, 250);
    std::printf("alpha: background (20,20) %d, lemur (340,250) %d\n", background, lemur);
    if (background != 0 || lemur != 255) {
        std::fprintf(stderr, "expected a transparent background and an opaque lemur\n");
        return 1;
    }
    return 0;
}
