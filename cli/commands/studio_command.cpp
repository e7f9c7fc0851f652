/*
 * Declares the options of `dozkey studio` and passes what they parsed on to the server. CLI11
 * binds each option to a field of StudioCommand by reference and writes it during the parse, so
 * the command object must outlive the parse and runStudioCommand belongs after it. Most options
 * write straight into the nested studio and server structs; the presets and the save path land in
 * fields of their own and are copied across just before the run.
 */
#include "studio_command.h"

#include <iostream>

namespace dozkey {

CLI::App* addStudioCommand(CLI::App& app, StudioCommand& command) {
    CLI::App* studio = app.add_subcommand(
        "studio", "Make a key by eye in the browser: a local web page with the effect's controls");
    studio
        ->add_option("INPUT", command.studio.input,
                     "Image to key, a sequence by a frame pattern (plate.####.png) or a clip (.mov, .mp4, "
                     ".mxf, .mkv, .webm, ... read as render reads it): the page then has a frame scrubber")
        ->option_text("FILE")
        ->required();
    // A vector option takes several values after one flag by default. With extra arguments off,
    // `--preset a.json plate.png` takes a.json alone and leaves plate.png for INPUT.
    studio
        ->add_option("--preset", command.presets,
                     "Start from this preset (JSON); repeatable, applied in order")
        ->option_text("FILE.json")
        ->allow_extra_args(false);
    studio
        ->add_option("--frames", command.studio.frames,
                     "Frames of a sequence (default: the frames on disk) or of a clip (from 0; default: all)")
        ->option_text("A-B");
    // The check refuses 0, so a free port is asked for by leaving the option out.
    studio->add_option("--port", command.server.port, "Port to listen on (default: a free one)")
        ->check(CLI::Range(1, 65535))
        ->option_text("N");
    studio
        ->add_option(
            "--bind", command.server.bind,
            "Address to listen on (default 127.0.0.1, this machine only); another address lets other "
            "machines reach the studio, with the token")
        ->option_text("ADDRESS");
    studio
        ->add_option("--save-preset", command.savePreset,
                     "Where the page's \"Save preset\" writes (default: the browser downloads it)")
        ->option_text("FILE.json");
    studio->footer(
        "Prints the address to open, with this run's token in it; the server listens until Ctrl-C. The page "
        "shows Source, Matte and Result, picks key colours from the source by clicking (Shift-click fills "
        "the next free colour), shows every control as the effect does, and copies the dozkey render command "
        "of the whole job (and the one of the view alone).\n"
        "Example: dozkey studio examples/lemur_greenscreen_composite_8bit.png --save-preset out/green.json");
    return studio;
}

int runStudioCommand(StudioCommand& command, const std::string& modulePath, bool moduleGiven) {
    command.studio.modulePath = modulePath;
    command.studio.moduleGiven = moduleGiven;
    // assign() replaces the list, converts each string to the target's element type and keeps the
    // order in which the presets are applied.
    command.studio.presets.assign(command.presets.begin(), command.presets.end());
    command.studio.savePreset = command.savePreset;
    return runStudio(command.studio, command.server, std::cout, std::cerr);
}

}  // namespace dozkey
