/*
 * Declares the two colour-override options on a command and, once its command line is parsed,
 * turns the texts they stored into the override a clip reader takes.
 */
#include "input_color_options.h"

namespace dozkey {

void addInputColorOptions(CLI::App* command, InputColorOptions& options) {
    // CLI11 keeps references to options.matrix and options.range and fills them while parsing, so
    // `options` must outlive the parse; colorOverrideOf() is of use only after it.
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
    return colorOverrideNamed(options.matrix, options.range);
}

}  // namespace dozkey
