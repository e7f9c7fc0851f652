// dozkey: keys image files with the Doz Color Key effect module, driven
// through the simulated host exactly as the real host drives it.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exit_codes.h"
#include "info.h"
#include "module_path.h"
#include "pick.h"
#include "render.h"
#include "sequence.h"
#include "studio_command.h"
#include "text.h"

namespace {

// Shared by the footers of the top-level help and of render's, so that both list the same codes.
constexpr const char* kExitText =
    "Exit status: 0 done, 2 bad command line or parameter, 3 input unreadable, 4 effect or module error, "
    "5 output unwritable, 130 stopped by SIGINT, 143 stopped by SIGTERM. Of a sequence, the status of the "
    "lowest-numbered frame that failed.";

// A raw string: the backslashes at the line ends are printed, as shell continuations to copy, and
// the line breaks and indents are the layout the help shows. It ends with a line break of its own.
constexpr const char* kRenderExamples = R"(Examples:
  Key the bundled green-screen sample (its green is 0,177,64; picked here at pixel 10,10):
    dozkey render examples/lemur_greenscreen_composite_8bit.png -o lemur_keyed.png \
      --param "Color 1=@10,10,2" --param "Color Space=YUV" --param "Threshold=0.25" \
      --param "Edge Blur/Amount=5" --param "Edge Blur/Distance Type=Euclidean" \
      --sheet lemur_sheet.png --save-preset green.json
  Key frames 1001-1020 of a sequence, two frames at a time, with that preset (keyed/ is made):
    dozkey render plate.####.png -o keyed/plate.####.png --frames 1001-1020 --preset green.json --threads 2
  The same on a render farm, this task being part 3 of 10 (see the README for Slurm and Kubernetes);
  run again after a stop, it renders only the frames still missing:
    dozkey render plate.%04d.exr -o keyed/plate.%04d.exr --frames 1001-1100 --chunk 3/10 --preset green.json \
      --skip-existing
  Recolour a sprite sheet: keep the sprites' colours, the background keyed out, red turned blue:
    dozkey render examples/sprites.png -o sprites_blue.png --param "Color Keep=on" \
      --param "Number of Colors=2" --param "Color 1=#E02020" --param "Color 2=#F0C040" \
      --param "Enable Replace=on" --param "Use Replace Color 1=on" --param "Replace Color 1=#2050F0" \
      --param "Threshold=0.1"
  Only the matte, as a grey image:
    dozkey render in.png -o in_matte.png --preset green.json --matte
  Key a green-screen clip into ProRes 4444 with alpha, its timing, timecode and audio kept:
    dozkey render greenscreen.mp4 -o keyed.mov --preset green.json
  The same as VP9 with alpha for the web, and frames 10-19 of it as PNGs:
    dozkey render greenscreen.mp4 -o keyed.webm --preset green.json
    dozkey render greenscreen.mp4 -o keyed/frame.####.png --frames 10-19 --preset green.json
  Keyed PNG frames (as a farm's --chunk runs write them) made into one ProRes clip at 29.97 fps,
  keyed with no colour so that they go in as they are:
    dozkey render keyed/frame.####.png -o keyed_frames.mov --rate 30000/1001 --param "Number of Colors=0"
)";

// The literal opens with a line break, which after the one that ends kRenderExamples leaves a
// blank line between the two in render's footer.
constexpr const char* kClipText = R"(
Clips (MOV, MP4, MXF, MKV, WebM, DV, VOB, 3GP, raw H.264/HEVC/MPEG-2, IVF, MJPEG and the rest
the FFmpeg libraries read, known by their contents, not their names): frames are numbered from 0.
Each frame becomes RGB with the matrix and range its stream declares (untagged: BT.601 up to 576
lines, BT.709 above; --input-matrix and --input-range override; BT.2020 and HDR video is refused
unless --input-matrix is given); video above 8 bits renders at 16. Clip outputs: .mov (ProRes
4444, or --codec qtrle|png), .mkv (FFV1, lossless), .webm (VP9 with alpha); MP4, H.264 and HEVC
would lose the alpha and are refused; --matte writes the alpha as a grey clip. Colour is written
straight unless --alpha premultiplied. Kept: time base and frame rate (a frame without a
timestamp placed one frame on), frame count, timecode, colour tags, pixel aspect, field order,
rotation (MOV), and the audio: copied where the container holds it, else converted (PCM in MOV,
FLAC in MKV, Opus in WebM) with a note; --audio drop leaves it out. Interlaced frames are keyed
whole unless --fields separate. The clip is written whole or not at all; --chunk writes image
sequences, and a PNG sequence input with a clip output (-o keyed.mov) makes them into a clip at
--rate (default 25 fps; 23.976, 29.97 and 59.94 are the NTSC rates).
)";

// No line break ends this text, so the footer that joins it to the examples adds two.
constexpr const char* kParamText = R"(Parameters (the full table with ranges and defaults: dozkey info):
  --param "NAME=VALUE" sets a parameter by the name 'dozkey info' lists; the names
  declared twice are written with their group: "Edge Thin/Amount", "Edge Blur/Amount",
  "Edge Thin/Distance Type", "Edge Blur/Distance Type". Values:
    checkbox   on|off|true|false|1|0                "Color Keep=on"
    popup      the choice (any case) or its number  "Color Space=YUV", "Color Space=5"
    slider     a number inside the valid range      "Threshold=0.25", "Number of Colors=3"
    colour     #RRGGBB or R,G,B (0 to 255)          "Color 1=#00B140", "Color 1=0,177,64"
               or R,G,B in floats, with a decimal point (1 is full; above 1 keys an HDR
               picture's values): "Color 1=0.2,0.7,0.25"
               or picked from the input: @X,Y (the pixel at column X, row Y of the frame, from 0
               at its top-left, as a viewer shows it) or @X,Y,R (the mean over a square of side
               2R+1, R up to 10000), as 'dozkey pick' shows (in floats from a half or float picture)
  The key: "Number of Colors" slots, each "Color K" with "Use Color K"; "Threshold" (0 to 1)
  is how far from a key colour a pixel still matches, in the "Color Space" chosen. "Color Keep"
  keeps the matched pixels instead of keying them out, and with "Enable Replace" and
  "Use Replace Color K" paints them "Replace Color K". "Edge Thin/Amount" moves the edge of
  the matched region by whole pixels (positive grows it, negative shrinks it); "Edge Blur/Amount"
  softens the edge over that many pixels, inside, around or outside it ("Edge Blur/Direction").
  --preset FILE.json applies a JSON object of the same names and values, e.g.
    {"Color 1": "#00B140", "Color Space": "YUV", "Threshold": 0.25, "Edge Blur/Amount": 5}
  before the --param flags, which override it; --save-preset writes the settings so (the
  values that differ from the defaults and those set). A note names a setting that cannot
  act: a control the effect hides or disables for the other settings ("Color 2" while
  "Number of Colors" is 1).)";

// A whole number from `low` to `high` as an option's check, whose refusal
// says what the option wants ("--threads: takes a whole number from 1 to
// 1024, not 'abc'").
CLI::Validator wholeNumber(int low, int high) {
    // CLI11 reads the returned string as the verdict: empty accepts the text, anything else is the
    // refusal it reports. The bounds are captured by value because the validator is kept by the
    // option long after this function has returned. The empty second argument gives the validator
    // no description to add to the help.
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            // Text that yields no number and a number outside the bounds get the same refusal:
            // with 1 and 1024, both abc and 2000 are answered with the range and the text as
            // typed. Both bounds are themselves accepted.
            const std::optional<int> v = dozkey::parseCount(text);
            if (v && *v >= low && *v <= high) return "";
            return dozkey::cat("takes a whole number from ", std::to_string(low), " to ",
                               std::to_string(high), ", not ", dozkey::inQuotes(text));
        },
        "");
}

// A hint for a --param setting split by the shell at a space of its name
// (--param Color 1=#00B140): the words it should have been, quoted; "" when
// no --param lacks its '='.
std::string quotingHint(int argc, char** argv) {
    // Three words in a row are looked at, so i + 2 must still be inside argv; with fewer than
    // three words after the program's name the loop does not run.
    for (int i = 1; i + 2 < argc; ++i) {
        const std::string_view flag = argv[i], name = argv[i + 1], rest = argv[i + 2];
        // The words --param, Color and 1=#00B140 match, since the '=' comes only in the second
        // word after the flag, and are given back as --param "Color 1=#00B140". A well-formed
        // setting has its '=' in the first word and is passed over. The first match ends the
        // search.
        if (flag == "--param" && name.find('=') == std::string_view::npos &&
            rest.find('=') != std::string_view::npos)
            return dozkey::cat("; a setting whose name has a space needs quotes: --param \"", name, " ", rest,
                               "\"");
    }
    // An empty hint can be put into the error message as it is, without a test by the caller.
    return "";
}

// `dozkey info`'s options.
struct InfoOptions {
    // Chooses between the JSON and the readable table; runInfo() also leaves out its closing
    // advice for JSON.
    bool json = false;
    std::vector<std::string> params;
};

// The options are bound by reference, so `options` has to live until the parse is over. The
// returned pointer belongs to `app`; run() keeps it only to ask, after parsing, whether this
// command was named.
CLI::App* addInfo(CLI::App& app, InfoOptions& options) {
    CLI::App* info = app.add_subcommand("info", "Print the about text and the parameter table");
    info->add_flag("--json", options.json, "Print as JSON");
    // allow_extra_args(false) makes each --param take one value. An option bound to a vector would
    // otherwise go on collecting the bare words that follow as further settings.
    info->add_option("--param", options.params,
                     "Repeatable, as for render. The table then shows which controls these settings show "
                     "and enable")
        ->option_text("NAME=VALUE")
        ->allow_extra_args(false);
    info->footer(
        "The table lists every parameter the effect declares: the name --param takes (qualified by its group "
        "where a name is declared twice, as \"Edge Blur/Amount\"), its type, the range of values it takes "
        "(valid), the range its control shows (slider), its default and its control's state (ui: visible or "
        "hidden, and disabled), as the --param settings given to info leave it.");
    return info;
}

// Both the table and the advice go to stdout, being what was asked for. A failure leaves as an
// exception, for main() to report, so the only status returned here is success.
int runInfo(const std::string& modulePath, const InfoOptions& options) {
    dozkey::runInfo(modulePath, options.json, options.params, std::cout);
    // The advice is prose for a reader; after JSON it would make the output unparsable as one
    // document.
    if (!options.json)
        std::cout << "\nSet a parameter with: dozkey render IN -o OUT --param \"NAME=VALUE\". A name in "
                     "two groups takes its group: \"Edge Blur/Amount\".\nA value must lie in 'valid'; "
                     "'slider' is the range the control shows. Colours: #RRGGBB, R,G,B or @X,Y[,R] "
                     "picked from the input.\nExamples: dozkey render --help\n";
    return dozkey::kExitOk;
}

// An --alpha-in or --alpha-out choice, checked by CLI11 already; nothing
// when the option was not given.
std::optional<dozkey::Alpha> alphaOf(const std::string& text) {
    // An absent choice stays distinct from both values, so that the file format's own default can
    // apply further on.
    if (text.empty()) return std::nullopt;
    // The check on the options lets through only straight and premultiplied, so the first letter
    // tells them apart. Without that check, any other text would be taken as straight.
    return text[0] == 'p' || text[0] == 'P' ? dozkey::Alpha::Premultiplied : dozkey::Alpha::Straight;
}

// `dozkey render`'s options: the request, with the paths as typed.
struct RenderOptions {
    // Options that need no conversion are bound straight to the request's fields; the members
    // below hold those that runRender() has to convert or append once parsing is done.
    dozkey::RenderRequest request;
    // An empty text means the option was not given.
    std::string input, output, sheet, savePreset, alphaIn, alphaOut, clipAlpha, fields, audio;
    // In the order of the command line, which runRender() keeps, since a later preset is applied
    // over an earlier one.
    std::vector<std::string> presets;
    // The finishing stages, as the "Finish/..." settings they become
    // (finish_settings.h), after the --param flags.
    std::vector<std::pair<std::string, std::string>> finish;
};

// The options of the finishing stages over the effect's output: each given
// one becomes a "Finish/NAME=VALUE" setting, checked with the rest.
void addFinishOptions(CLI::App* render, RenderOptions& options) {
    // Registers one option that takes a value and records it as a pair: --spill average becomes
    // "Finish/Spill" with "average". The callback is called during the parse, after this function
    // has returned, so `name` is copied as a pointer, which must be to a string literal, and
    // `options` must still exist then.
    const auto stage = [&](const char* flag, const char* name, const char* help, const char* text) {
        render
            ->add_option_function<std::string>(
                flag, [&options, name](const std::string& v) { options.finish.emplace_back(name, v); }, help)
            ->option_text(text);
    };
    // The last argument is only the text the help shows for the value and restricts nothing. A
    // word that is not in the list gets through CLI11 here and is judged later, as a setting.
    stage("--spill", "Finish/Spill",
          "Remove the screen's spill from the colour: its channel limited by the average or the max of the "
          "other two, or by one of them (see the README for which suits what)",
          "off|average|max|red|green|blue");
    stage("--spill-strength", "Finish/Spill Strength", "How much of the spill --spill takes out (default 1)",
          "0-1");
    stage("--spill-luminance", "Finish/Spill Luminance",
          "Give back the luminance --spill takes out, so that white fur and skin keep their brightness "
          "(default on)",
          "on|off");
    // With no colour given, nothing is recorded, and the default the help names is not filled in
    // here.
    stage("--screen-color", "Finish/Screen Color",
          "The screen's colour for --spill, --unmix and --refine-edges: #RRGGBB, R,G,B, R,G,B in floats, or "
          "@X,Y[,R] picked "
          "(default: \"Color 1\")",
          "COLOUR");
    // A flag brings no value, so the "on" is supplied here. Left out, it adds no setting at all
    // rather than an "off", which would be laid over a preset.
    render->add_flag_callback(
        "--unmix", [&options] { options.finish.emplace_back("Finish/Unmix", "on"); },
        "The foreground colour by screen subtraction: the screen's share taken out of the edge pixels, "
        "premultiplied C - (1 - alpha) x screen, clamped to 0..alpha");
    render->add_flag_callback(
        "--refine-edges", [&options] { options.finish.emplace_back("Finish/Refine Edges", "on"); },
        "The matte of the edge band (alpha below 1, within 4 pixels of the key's edge) from the colour "
        "difference to the "
        "screen, so that fur and hair keep their own partial alpha");
    // Only the text is recorded: neither the file's existence nor its frame pattern is looked at
    // while parsing.
    stage("--clean-plate", "Finish/Clean Plate",
          "A frame of the empty screen, shot with the same lighting (a frame pattern for a sequence): the "
          "screen colour per pixel for --refine-edges and --unmix, so that they follow a screen lit unevenly",
          "FILE");
    stage("--view", "Finish/View",
          "What the output shows: result (the key, finished as asked; the default) or status, the matte as "
          "black (0), white (1) and mid grey where it is partial, opaque, so that holes and noise show",
          "result|status");
    // The matte is one argument, and the points of a polygon are parted by spaces, so a polygon
    // has to be quoted on the command line. Polygon or image file, the text is recorded alike.
    stage("--garbage", "Finish/Garbage Matte",
          "Transparent outside this matte: a polygon in frame coordinates \"@X,Y @X,Y @X,Y ...\", or an "
          "image (its alpha, or grey), a frame pattern for a sequence",
          "MATTE");
    stage("--holdout", "Finish/Holdout Matte",
          "The source kept opaque inside this matte, keyed by nothing: a polygon or an image, as --garbage",
          "MATTE");
}

// The options of clip inputs and outputs (clip_render.h).
void addClipOptions(CLI::App* render, RenderOptions& options) {
    // An alias for the fields CLI11 is to fill directly; it refers into `options`, so those
    // bindings last as long as the caller's object.
    dozkey::RenderRequest& request = options.request;
    // No list of names is checked here, because which codec is allowed depends on the output's
    // container: png goes into .mov and .mkv but not into .webm. An empty text stands for the
    // container's default.
    render
        ->add_option(
            "--codec", request.codec,
            "Codec of a clip output: prores (ProRes 4444, the default of .mov), qtrle or png in .mov; "
            "ffv1 (the default of .mkv), prores or png in .mkv; vp9 in .webm")
        ->option_text("NAME");
    // Kept apart from --alpha-out, which has its own text and its own field in the request; this
    // one becomes request.clipAlpha.
    render
        ->add_option("--alpha", options.clipAlpha,
                     "How a clip output holds its colour: straight (the default) or premultiplied by alpha")
        ->check(CLI::IsMember({"straight", "premultiplied"}, CLI::ignore_case))
        ->option_text("straight|premultiplied");
    render
        ->add_option("--input-matrix", request.inputMatrix,
                     "Colour matrix of a clip's YUV video, over its tag (default: as tagged; untagged: bt601 "
                     "up to 576 lines, bt709 above). Also keys BT.2020 or HDR video as that matrix, which is "
                     "refused otherwise")
        ->check(CLI::IsMember({"bt601", "bt709"}, CLI::ignore_case))
        ->option_text("bt601|bt709");
    // The default in the help is taken from the constant, so the two cannot disagree. The rate is
    // kept as text because it may be a fraction: 30000/1001 is about 29.97, and a decimal would
    // not hold it exactly.
    render
        ->add_option(
            "--rate", request.rate,
            dozkey::cat("Frame rate of a PNG sequence input written as a clip: 25, 30000/1001, 29.97 "
                        "(default: ",
                        dozkey::kDefaultSequenceRate, ")"))
        ->option_text("FPS");
    render
        ->add_option(
            "--input-range", request.inputRange,
            "Range of a clip's YUV video, over its tag: limited (16-235) or full (0-255) (default: as "
            "tagged; untagged: limited)")
        ->check(CLI::IsMember({"limited", "full"}, CLI::ignore_case))
        ->option_text("limited|full");
    // This choice and that of --audio are stored as texts and become flags in runRender(), where
    // not given counts as the default, whole and keep.
    render
        ->add_option("--fields", options.fields,
                     "How an interlaced clip is keyed into a clip: whole (the default: both fields "
                     "together) or separate (each field apart, as a picture of half the height)")
        ->check(CLI::IsMember({"whole", "separate"}, CLI::ignore_case))
        ->option_text("whole|separate");
    render
        ->add_option("--audio", options.audio,
                     "A clip output's audio: keep (the default: copied, or converted where the container "
                     "cannot hold it) or drop")
        ->check(CLI::IsMember({"keep", "drop"}, CLI::ignore_case))
        ->option_text("keep|drop");
}

// Declares render's options and its help. As with info, CLI11 holds references into `options`, and
// the pointer returned is owned by `app`.
CLI::App* addRender(CLI::App& app, RenderOptions& options) {
    dozkey::RenderRequest& request = options.request;
    CLI::App* render = app.add_subcommand(
        "render", "Key an image file, a sequence or a clip and write the results with alpha");
    // Required in every use of render, also when only a preset is to be saved.
    render
        ->add_option(
            "INPUT", options.input,
            "Image to key: PNG, TIFF, EXR, JPEG or any file OpenImageIO reads; a sequence by a "
            "frame pattern, plate.####.png or plate.%04d.png; or a clip, .mov, .mp4, .mxf, .mkv, .webm "
            "(see Clips below)")
        ->option_text("FILE")
        ->required();
    // Not marked as required, since a run may ask for just a contact sheet or a saved preset.
    render
        ->add_option(
            "-o,--output", options.output,
            "Result, with alpha: .png, .tif/.tiff or .exr, with a frame pattern for a sequence. Written at "
            "the "
            "input's bit depth where the format holds it: PNG holds 8 and 16 bits only, so a half or float "
            "input is written as a 16-bit PNG; EXR holds floats only, so an 8 or 16-bit input is written as "
            "a "
            "float EXR; TIFF holds all but half floats, written as floats. Of a clip input, a clip: .mov, "
            ".mkv or .webm (see Clips below). Never the input itself")
        ->option_text("FILE");
    // One value for each flag, as for info's --param. The settings of the finishing flags are
    // appended to this same list after the parse.
    render
        ->add_option("--param", request.params,
                     "Repeatable. A parameter by the name 'dozkey info' lists (see below); applied after "
                     "the presets")
        ->option_text("NAME=VALUE")
        ->allow_extra_args(false);
    render
        ->add_option("--preset", options.presets, "Repeatable. Settings from a JSON preset, applied in order")
        ->option_text("FILE.json")
        ->allow_extra_args(false);
    render
        ->add_option("--save-preset", options.savePreset,
                     "Write the settings (those differing from the defaults, picks as colours) as a preset; "
                     "without -o and --sheet nothing is rendered")
        ->option_text("FILE.json");
    render
        ->add_option("--frames", request.frames,
                     "Frames of a sequence, FIRST-LAST or one (default: the frames found on disk)")
        ->option_text("A-B");
    render
        ->add_option("--chunk", request.chunk,
                     "Render the I-th of N contiguous parts of the frames (I from 1 to N), so that N "
                     "farm tasks together render them all once")
        ->option_text("I/N");
    // The check sees the text before CLI11 converts it to a number, so a word such as abc is
    // answered with wholeNumber()'s sentence and not with a conversion error.
    render
        ->add_option("--threads", request.threads,
                     "Threads (default: one per processor). A sequence renders that many frames at once, "
                     "each on its own copy of the effect; a single image splits its pixel loops; a clip "
                     "keys that many frames at once and encodes on as many threads beside them")
        ->check(wholeNumber(1, 1024))
        ->option_text("N");
    // Level 0 is a real zlib level, which stores without compressing, so the range starts there
    // and not at 1.
    render
        ->add_option(
            "--png-level", request.pngLevel,
            "zlib level of PNG outputs, 0 to 9 (default 1: fast, with the 'up' row filter; 4 to 9 try "
            "every row filter: smaller files, several times slower)")
        ->check(wholeNumber(0, 9))
        ->option_text("0-9");
    render->add_flag("--matte", request.matte, "Write the output's alpha as a grey image instead of RGBA");
    render
        ->add_option("--sheet", options.sheet,
                     "Write a contact sheet of the first frame: source, matte and result side by side, "
                     "over a checkerboard (8-bit PNG)")
        ->option_text("FILE.png");
    render->add_flag("-q,--quiet", request.quiet, "No progress (failures are still reported)");
    render->add_flag("--timings", request.timings,
                     "Report the time per frame spent reading, rendering (with the conversions) and writing");
    render->add_flag("--skip-existing", request.skipExisting,
                     "Do not render again the frames whose output exists (outputs are written whole, by "
                     "rename): a run after a stopped or failed one finishes what is missing");
    render->add_flag("--fail-fast", request.failFast,
                     "Stop starting frames after the first that fails (default: render the rest)");
    // Three separate values rather than a range: 10 or 12 is refused.
    render->add_option("--depth", request.depth, "Render depth, 32 being float (default: the input's)")
        ->check(CLI::IsMember({8, 16, 32}))
        ->option_text("8|16|32");
    // Each name with the divisor it stands for, which is what request.downsample holds: quarter is
    // stored as 4.
    const std::map<std::string, int> resolutions{{"full", 1}, {"half", 2}, {"third", 3}, {"quarter", 4}};
    // transform() and not check(), because the text has to be changed: CLI11 converts it to
    // request.downsample afterwards, and a word such as half would not convert to a number. The
    // map is copied into the lambda, as the local one is gone by the time of the parse.
    render
        ->add_option("--resolution", request.downsample,
                     "Preview resolution; the output is that much smaller")
        ->transform(CLI::Validator(
            [resolutions](std::string& value) -> std::string {
                // A name in any case or the bare divisor matches: Half and 2 both leave "2"
                // behind. The text 5 matches no entry and falls through to the refusal.
                for (const auto& [name, factor] : resolutions)
                    if (dozkey::equalNoCase(value, name) || value == std::to_string(factor)) {
                        // The rewritten text is what gets converted; the empty string returned
                        // next tells CLI11 that the value was accepted.
                        value = std::to_string(factor);
                        return {};
                    }
                return dozkey::cat("it takes full, half, third or quarter (or 1, 2, 3 or 4), not ",
                                   dozkey::inQuotes(value));
            },
            "full|half|third|quarter"))
        ->option_text("full|half|third|quarter");
    render->add_flag("--legacy", request.legacy,
                     "Use the older non-smart render command (8 and 16 bits only)");
    // The delimiter splits a single word such as 100,50,640,360 into four values, X 100, Y 50,
    // width 640 and height 360, and expected(4) demands all four.
    render
        ->add_option(
            "--region", request.region,
            "Render only this rectangle of the frame, in its pixels from 0 at the top-left of the "
            "display window (as a viewer shows it), as a host's viewer asks for a part of the frame; "
            "clipped to the data window where the file holds fewer pixels than its frame. The output "
            "holds just that part, its data window where the part lies. For a sequence, the same "
            "rectangle of every frame")
        ->delimiter(',')
        ->expected(4)
        ->option_text("X,Y,W,H");
    // One check used for both options, which run through alphaOf() later and so must admit the
    // same two words.
    const auto alphaChoices = CLI::IsMember({"straight", "premultiplied"}, CLI::ignore_case);
    render
        ->add_option("--alpha-in", options.alphaIn,
                     "Take the inputs' colour as straight or as premultiplied by alpha, whatever the files "
                     "say (default: EXR premultiplied, TIFF as marked, PNG straight)")
        ->check(alphaChoices)
        ->option_text("straight|premultiplied");
    render
        ->add_option("--alpha-out", options.alphaOut,
                     "Write the outputs' colour straight or premultiplied by alpha (default: EXR "
                     "premultiplied, PNG straight, TIFF as the input, marked so)")
        ->check(alphaChoices)
        ->option_text("straight|premultiplied");
    // Both helpers add to this same command, and CLI11 lists options in the order they were added,
    // so the clip options come before the finishing ones in the help.
    addClipOptions(render, options);
    addFinishOptions(render, options);
    // Joined once, when the command is declared. The line breaks given here are those the pieces
    // lack: kParamText ends without one, while the examples and the clip text bring their own.
    render->footer(dozkey::cat(
        kParamText, "\n\n", kRenderExamples, kClipText,
        "\nPixel values are read and written without colour management. The effect keys straight "
        "colour, as a host interprets footage: premultiplied inputs (EXR, TIFF marked associated) are "
        "divided by alpha, where it is not 0, and a note says so; outputs hold their format's own "
        "convention (EXR premultiplied, PNG straight, TIFF as the input, marked so). An image "
        "without alpha gets full alpha; of more than four channels the colour channels and alpha "
        "are keyed (a note says which). Images above 16384 x 16384 pixels or 65536 on a side are "
        "refused. Outputs are written whole or not at all; their folders are made when missing. "
        "SIGINT or SIGTERM stops starting frames: the frames in flight finish, and a second signal "
        "stops at once.\n",
        kExitText));
    return render;
}

// Completes the request from the texts CLI11 stored, then renders. To be called once for each
// parse: the finishing settings are appended to request.params, and a second call would append
// them again.
int runRender(const std::string& modulePath, RenderOptions& options) {
    dozkey::RenderRequest& request = options.request;
    request.modulePath = modulePath;
    request.input = options.input;
    request.output = options.output;
    request.sheet = options.sheet;
    request.savePreset = options.savePreset;
    // assign() builds the request's own elements from the texts, in the order given.
    request.presets.assign(options.presets.begin(), options.presets.end());
    // Each pair becomes a setting in the form --param takes, as in "Finish/Spill=average". Coming
    // last, a finishing flag stands after a --param that names the same setting, wherever the two
    // were typed.
    for (const auto& [name, value] : options.finish) request.params.push_back(dozkey::cat(name, "=", value));
    // It is stderr that is asked about, as that is the stream handed to the renderer below; stdout
    // may be redirected without changing the answer. isatty() gives 1 only for a terminal, and 0
    // also when the descriptor is closed.
    request.terminal = ::isatty(STDERR_FILENO) == 1;
    request.alphaIn = alphaOf(options.alphaIn);
    request.alphaOut = alphaOf(options.alphaOut);
    request.clipAlpha = alphaOf(options.clipAlpha);
    // An empty text is not equal to "separate", so leaving the option out keeps the fields
    // together. The next line relies on the same for the audio.
    request.separateFields = dozkey::equalNoCase(options.fields, "separate");
    request.dropAudio = dozkey::equalNoCase(options.audio, "drop");
    // The status is returned as it is, since a sequence may end with the code of a failed frame
    // without an exception. Messages go to stderr, which leaves stdout unused here.
    return dozkey::runRender(request, std::cerr);
}

// `dozkey pick`'s options.
struct PickOptions {
    // The point stays as typed, such as 10,10; CLI11 does not check its form, and runPick() is
    // given the text.
    std::string image, point, alphaIn;
    // Zero picks the single pixel, since the side of the square is 2 x 0 + 1.
    int radius = 0;
};

CLI::App* addPick(CLI::App& app, PickOptions& options) {
    CLI::App* pick =
        app.add_subcommand("pick", "Print the colour of an image at a point, as --param takes it");
    pick->add_option("IMAGE", options.image,
                     "Image to pick from; of a clip, its frame 0 as render decodes it")
        ->option_text("FILE")
        ->required();
    pick->add_option("POINT", options.point,
                     "Column X and row Y of the frame, from 0 at its top-left pixel (the display window, as "
                     "a viewer shows it; a point where the file holds no pixel is refused)")
        ->option_text("X,Y")
        ->required();
    // The third positional argument and the only one that may be left out. A radius of 2 takes a
    // square 5 pixels wide, so the mean is over 25 pixels. The upper bound is the shared constant
    // and not a number written here.
    pick->add_option("RADIUS", options.radius,
                     "Mean over the square of side 2R+1 around the point (default 0)")
        ->check(CLI::Range(0, dozkey::kMaxPickRadius))
        ->option_text("R");
    pick->add_option("--alpha-in", options.alphaIn,
                     "Take the image's colour as straight or as premultiplied by alpha, as 'dozkey render "
                     "--alpha-in' does (default: EXR premultiplied, TIFF as marked, PNG straight)")
        ->check(CLI::IsMember({"straight", "premultiplied"}, CLI::ignore_case))
        ->option_text("straight|premultiplied");
    pick->footer(
        "Prints #RRGGBB and R,G,B, one per line, and of a half or float picture R,G,B in floats (not "
        "clamped at 1). Example: dozkey pick "
        "examples/lemur_greenscreen_composite_8bit.png 10,10 2\n"
        "The same point may be given as a colour value directly: --param \"Color 1=@10,10,2\".");
    return pick;
}

// Declares the commands, parses and passes control to the one named. Mistakes in the command line
// are answered here; every other exception leaves for main().
int run(int argc, char** argv) {
    CLI::App app{"dozkey: colour keying of image files and sequences with the Doz Color Key effect module"};
    app.set_version_flag("--version", dozkey::cat("dozkey ", DOZKEY_VERSION));
    // Exactly one command has to be named. The dispatch at the end depends on it: what is not
    // info, render or studio must be pick.
    app.require_subcommand(1);
    // Lets an option the subcommand does not know be looked up in the parent, so that --module may
    // also follow the command's name. Subcommands inherit this when they are created, so it has to
    // come before they are added.
    app.fallthrough();
    app.footer(
        dozkey::cat("Run 'dozkey render --help' for keying, with examples; 'dozkey info' for the "
                    "parameters.\n",
                    kExitText));
    // Holds the default before the parse and is overwritten only when --module is given, so it can
    // be used afterwards in either case.
    std::string modulePath = dozkey::defaultModulePath().string();
    // Kept for its count: the text alone cannot tell a default from the same path typed by the
    // user, and the studio command is told which it was.
    const CLI::Option* moduleOption =
        app.add_option("--module", modulePath, "Effect module to load (default: beside dozkey)");
    // These objects receive the parsed values through references held by `app`, so they are
    // declared in the same scope and are alive both during the parse and at the dispatch.
    InfoOptions infoOptions;
    RenderOptions renderOptions;
    PickOptions pickOptions;
    const CLI::App* info = addInfo(app, infoOptions);
    const CLI::App* render = addRender(app, renderOptions);
    // The returned pointer is not needed, as pick is what remains when no other command matches.
    addPick(app, pickOptions);
    dozkey::StudioCommand studioCommand;
    const CLI::App* studio = dozkey::addStudioCommand(app, studioCommand);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version, with exit code 0. app.exit() then prints the
        // text asked for and returns that 0, so neither is reported as an error.
        if (e.get_exit_code() == 0) return app.exit(e);
        // The help that answers: the subcommand's, once it was named.
        std::string help = "dozkey --help";
        // Called without arguments, get_subcommands() gives the commands met on the command line,
        // not those declared. After "dozkey render --threads abc" the message points to "dozkey
        // render --help"; with no command named the loop does nothing and the general help stays.
        for (const CLI::App* sub : app.get_subcommands())
            help = dozkey::cat("dozkey ", sub->get_name(), " --help");
        // The hint is worked out from the raw argv, because a split setting reaches CLI11 as
        // separate words and its message cannot show what was meant.
        std::cerr << "dozkey: " << e.what() << quotingHint(argc, argv) << " (see " << help << ")\n";
        // One code for all parse errors, in place of the various codes CLI11 gives its own error
        // types.
        return dozkey::kExitUsage;
    }
    // An App converts to true when it was named in the parse, so these tests pick the command. The
    // settings are read only from here on.
    if (*info) return runInfo(modulePath, infoOptions);
    if (*render) return runRender(modulePath, renderOptions);
    if (*studio) return dozkey::runStudioCommand(studioCommand, modulePath, moduleOption->count() != 0);
    // The colours go to stdout, so that a script can take them. No status comes back to be
    // examined, so a failure has to arrive as an exception to change the exit code.
    dozkey::runPick(pickOptions.image, pickOptions.point, pickOptions.radius, alphaOf(pickOptions.alphaIn),
                    std::cout);
    return dozkey::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Every failure, of whatever kind and on whichever path, ends with one
    // line on stderr and its exit code.
    try {
        // The code returned becomes the exit status directly, also when it is not 0: by then the
        // message for it has been printed.
        return run(argc, argv);
    } catch (...) {
        // catch (...) also takes what does not derive from std::exception, which would otherwise
        // end the program through std::terminate. std::current_exception() has to be called inside
        // the handler, where there is still an exception to hand on.
        const dozkey::FailureReport failure = dozkey::reportOf(std::current_exception());
        std::cerr << "dozkey: " << failure.message << "\n";
        return failure.code;
    }
}
