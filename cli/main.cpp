// dozkey: keys image files with the Doz Color Key effect module, driven
// through the simulated host exactly as the real host drives it.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "info.h"
#include "module_path.h"
#include "render.h"

// Options are bound by reference to locals and to fields of `request`, so these hold the user's
// values only after parse(). One subcommand then runs, and its outcome becomes the exit status.
int main(int argc, char** argv) {
    CLI::App app{"dozkey: colour keying of image files with the Doz Color Key effect module"};
    app.set_version_flag("--version", std::string("dozkey ") + DOZKEY_VERSION);
    app.require_subcommand(1);
    // Lets --module follow the subcommand too, as in "dozkey info --module FILE". Subcommands
    // inherit this setting when they are added, so it must come before them.
    app.fallthrough();
    std::string modulePath = dozkey::defaultModulePath().string();
    app.add_option("--module", modulePath, "Effect module to load (default: beside dozkey)");

    bool json = false;
    CLI::App* info = app.add_subcommand("info", "Print the about text and the parameter table");
    info->add_flag("--json", json, "Print as JSON");
    std::vector<std::string> infoParams;
    info->add_option("--param", infoParams,
                     "Repeatable, as for render. The table then shows which controls these settings show "
                     "and enable")
        ->option_text("NAME=VALUE")
        ->allow_extra_args(false);

    dozkey::RenderRequest request;
    std::string input, output;
    CLI::App* render = app.add_subcommand("render", "Key one image file and write the result with alpha");
    render->add_option("INPUT", input, "Image to key: PNG, TIFF, EXR, JPEG or any file OpenImageIO reads")
        ->option_text("FILE")
        ->required();
    render
        ->add_option(
            "-o,--output", output,
            "Result, with alpha: .png, .tif/.tiff or .exr. Written at the input's bit depth where the "
            "format holds it: PNG holds 8 and 16 bits only, so a half or float input is written as a "
            "16-bit PNG; EXR holds floats only, so an 8 or 16-bit input is written as a float EXR; TIFF "
            "holds all but half floats, written as floats")
        ->option_text("FILE")
        ->required();
    // Each --param takes one value. Without allow_extra_args(false) a vector option would go on
    // collecting, and "--param A=1 in.png" would swallow the input file.
    render
        ->add_option("--param", request.params,
                     "Repeatable. A parameter by the name 'dozkey info' lists; a name declared twice by its "
                     "group: \"Edge Blur/Amount\". Checkbox on|off, popup the choice or its number, slider a "
                     "number in range, colour #RRGGBB or R,G,B")
        ->option_text("NAME=VALUE")
        ->allow_extra_args(false);
    render->add_option("--depth", request.depth, "Render depth, 32 being float (default: the input's)")
        ->check(CLI::IsMember({8, 16, 32}))
        ->option_text("8|16|32");
    // The words become the divisor kept in request.downsample: "half" or "HALF" stores 2. A word
    // outside the map is a parse error.
    const std::map<std::string, int> resolutions{{"full", 1}, {"half", 2}, {"third", 3}, {"quarter", 4}};
    render
        ->add_option("--resolution", request.downsample,
                     "Preview resolution; the output is that much smaller")
        ->transform(CLI::CheckedTransformer(resolutions, CLI::ignore_case))
        ->option_text("full|half|third|quarter");
    render->add_flag("--legacy", request.legacy,
                     "Use the older non-smart render command (8 and 16 bits only)");
    render
        ->add_option("--threads", request.threads,
                     "Threads for the host's pixel loops (default: one per processor)")
        ->check(CLI::Range(1, 1024))
        ->option_text("N");
    // The comma delimiter splits "10,20,640,360" into four numbers; three of them fail the parse.
    // Whether the rectangle fits the input is not checked here.
    render
        ->add_option("--region", request.region,
                     "Render only this rectangle of the input, in its pixels from the top-left, as a host's "
                     "viewer asks for a part of the frame; the output holds just that part")
        ->delimiter(',')
        ->expected(4)
        ->option_text("X,Y,W,H");
    // These numbers are typed by hand, so they must change together with the constants of
    // exit_codes.h that main() returns.
    render->footer(
        "Pixel values are read and written as stored, without colour management; an image without alpha gets "
        "full alpha.\nExit status: 0 done, 2 bad command line or parameter, 3 input unreadable, 4 effect or "
        "module error, 5 output unwritable.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too, with exit code 0; exit() prints
        // their text. Real errors get the program's own one-line message and status instead of
        // CLI11's.
        if (e.get_exit_code() == 0) return app.exit(e);
        std::cerr << "dozkey: " << e.what() << " (see dozkey --help)\n";
        return dozkey::kExitUsage;
    }

    try {
        // A subcommand tests true when it was given on the command line. Exactly one is required,
        // so the else branch means render.
        if (*info) {
            dozkey::runInfo(modulePath, json, infoParams, std::cout);
        } else {
            request.modulePath = modulePath;
            request.input = input;
            request.output = output;
            dozkey::runRender(request, std::cerr);
        }
    } catch (const dozkey::Failure& e) {
        // A Failure carries its own exit status, so the code that throws it decides between the
        // input, effect and output codes.
        std::cerr << "dozkey: " << e.what() << "\n";
        return e.code();
    } catch (const std::bad_alloc&) {
        // Running out of memory has no status of its own and shares the effect error's.
        std::cerr << "dozkey: out of memory\n";
        return dozkey::kExitEffect;
    }
    return dozkey::kExitOk;
}
