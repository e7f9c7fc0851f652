// dozkey: keys image files and sequences with the Doz Color Key effect
// module, driven through the simulated host exactly as the real host drives it.
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "exit_codes.h"
#include "info.h"
#include "module_path.h"

int main(int argc, char** argv) {
    CLI::App app{"dozkey: colour keying of image files with the Doz Color Key effect module"};
    app.set_version_flag("--version", std::string("dozkey ") + DOZKEY_VERSION);
    app.require_subcommand(1);
    std::string modulePath = dozkey::defaultModulePath().string();
    app.add_option("--module", modulePath, "Effect module to load (default: beside dozkey)");

    bool json = false;
    CLI::App* info = app.add_subcommand("info", "Print the about text and the parameter table");
    info->add_flag("--json", json, "Print as JSON");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? dozkey::kExitOk : dozkey::kExitUsage;
    }

    try {
        hostsim::Host host(modulePath);
        if (*info) {
            if (PF_Err err = dozkey::describeEffect(host)) {
                std::cerr << "dozkey: the effect failed to describe itself (error " << err << ")\n";
                return dozkey::kExitEffect;
            }
            if (json)
                dozkey::printInfoJson(host, std::cout);
            else
                dozkey::printInfoText(host, std::cout);
        }
    } catch (const hostsim::LoadError& e) {
        std::cerr << "dozkey: " << e.what() << "\n";
        return dozkey::kExitEffect;
    }
    return dozkey::kExitOk;
}
