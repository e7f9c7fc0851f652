#include "input_color_options.h"

#include "text.h"

namespace dozkey {

void addInputColorOptions(CLI::App* command, InputColorOptions& options) {
    command
        ->add_option("--input-matrix", options.matrix,
                     "Colour matrix of a clip's YUV video, over its tag, as 'dozkey render --input-matrix' "
                     "takes it (default: as tagged; untagged: bt601 up to 576 lines, bt709 above)")
        ->check(CLI::IsMember({"bt601", "bt709"}, CLI::ignore_case))
        ->option_text("bt601|bt709");
    command
        ->add_option("--input-range", options.range,
                     "Range of a clip's YUV video, over its tag, as 'dozkey render --input-range' takes it: "
                     "limited (16-235) or full (0-255) (default: as tagged; untagged: limited)")
        ->check(CLI::IsMember({"limited", "full"}, CLI::ignore_case))
        ->option_text("limited|full");
}

ClipColorOverride colorOverrideOf(const InputColorOptions& options) {
    ClipColorOverride color;
    if (equalNoCase(options.matrix, "bt601")) color.matrix = InputMatrix::Bt601;
    if (equalNoCase(options.matrix, "bt709")) color.matrix = InputMatrix::Bt709;
    if (equalNoCase(options.range, "limited")) color.range = InputRange::Limited;
    if (equalNoCase(options.range, "full")) color.range = InputRange::Full;
    return color;
}

}  // namespace dozkey
