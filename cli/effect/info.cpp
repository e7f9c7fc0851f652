/*
 * Prints what an effect module reports about itself: its about text, its version and an entry for
 * each declared parameter, as a table or as JSON. runInfo opens the module, applies the settings,
 * has the effect refresh its controls and fetches the about text, in that order, before either
 * printer runs. The printers take a const host and read the state those commands left in it, so a
 * host passed to them directly must have gone through the same steps. When one of the commands
 * fails, nothing has been written to the output stream yet.
 */
#include "info.h"

#include <cstdio>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "effect.h"
#include "exit_codes.h"
#include "param_values.h"
#include "settings.h"
#include "text.h"

namespace dozkey {
namespace {

// The about text with its carriage returns as line breaks.
std::string aboutLines(const hostsim::Host& host) {
    std::string text = host.aboutText();
    for (char& c : text) {
        if (c == '\r') c = '\n';
    }
    return text;
}

// The module's version from its property list, as dozkey --version prints
// dozkey's: major.minor.bugfix ("2.3.0"; the about text's "v2.30" is the
// module's own wording).
std::string versionText(const hostsim::PropertyList& pipl) {
    // The three numbers are packed into one integer; the masks keep 3 bits of the major number (0
    // to 7) and 4 bits each of the minor and bugfix numbers (0 to 15).
    const unsigned major = (pipl.version >> PF_Vers_VERS_SHIFT) & 7u;
    const unsigned minor = (pipl.version >> PF_Vers_SUBVERS_SHIFT) & 15u;
    const unsigned bugfix = (pipl.version >> PF_Vers_BUGFIX_SHIFT) & 15u;
    return cat(std::to_string(major), ".", std::to_string(minor), ".", std::to_string(bugfix));
}

// The control's state in the table: "visible" or "hidden", with ",disabled"
// when greyed out.
std::string uiState(const hostsim::ParamInfo& p) {
    return std::string(p.hidden() ? "hidden" : "visible") + (p.disabled() ? ",disabled" : "");
}

}  // namespace

void runInfo(const std::filesystem::path& modulePath, bool json, const std::vector<std::string>& params,
             std::ostream& out) {
    const std::unique_ptr<hostsim::Host> host = openEffect(modulePath);
    // The settings must be in place before the update-parameters-UI command, as the effect decides
    // from the current values which controls to hide or disable. The other way round, the table
    // would show the state for the defaults.
    applySettings(*host, params);
    if (PF_Err err = host->updateParamsUi())
        throw Failure(kExitEffect,
                      cat("the effect failed the update-parameters-UI command with ", errorName(err)));
    if (PF_Err err = host->about())
        throw Failure(kExitEffect, cat("the effect failed the about command with ", errorName(err)));
    if (json)
        printInfoJson(*host, out);
    else
        printInfoText(*host, out);
}

// These words go into both the table and the JSON, so changing one changes the output that scripts
// may read. A type not listed here is still printed, as "unknown".
const char* typeName(PF_ParamType type) {
    switch (type) {
        case PF_Param_LAYER: return "layer";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_FLOAT_SLIDER: return "float_slider";
        case PF_Param_SLIDER: return "slider";
        case PF_Param_POPUP: return "popup";
        case PF_Param_COLOR: return "color";
        case PF_Param_GROUP_START: return "group_start";
        case PF_Param_GROUP_END: return "group_end";
        default: return "unknown";
    }
}

void printInfoText(const hostsim::Host& host, std::ostream& out) {
    out << aboutLines(host) << "\nModule version " << versionText(host.propertyList()) << "\n\n";
    // setw holds for the next item alone, so it is repeated before each column, while left stays
    // in force for the rows below. It sets a minimum width: a longer text is printed whole and
    // pushes the rest of its row to the right.
    out << std::left << std::setw(6) << "index" << std::setw(6) << "id" << std::setw(22) << "group"
        << std::setw(26) << "name" << std::setw(13) << "type" << std::setw(16) << "valid" << std::setw(14)
        << "slider" << std::setw(14) << "default" << std::setw(18) << "ui"
        << "flags\n";
    for (const auto& p : host.params()) {
        const PF_ParamDef& d = p->def;
        // Columns a type does not fill stay empty here and are printed as "-", so that each row
        // keeps the same number of columns.
        std::string valid, slider, dflt;
        switch (d.param_type) {
            case PF_Param_SLIDER:
                valid = cat(std::to_string(d.u.sd.valid_min), "..", std::to_string(d.u.sd.valid_max));
                slider = cat(std::to_string(d.u.sd.slider_min), "..", std::to_string(d.u.sd.slider_max));
                dflt = std::to_string(d.u.sd.dephault);
                break;
            case PF_Param_FLOAT_SLIDER:
                valid = cat(numberText(d.u.fs_d.valid_min), "..", numberText(d.u.fs_d.valid_max));
                slider = cat(numberText(d.u.fs_d.slider_min), "..", numberText(d.u.fs_d.slider_max));
                dflt = numberText(d.u.fs_d.dephault);
                break;
            case PF_Param_CHECKBOX: dflt = d.u.bd.dephault ? "on" : "off"; break;
            case PF_Param_POPUP:
                // Popup values count from 1, the vector from 0: default 1 is choices[0]. at()
                // throws for a default outside the list, such as 0, instead of reading past it.
                dflt = p->choices.at(std::size_t(d.u.pd.dephault - 1));
                valid = cat("1..", std::to_string(p->choices.size()));
                break;
            case PF_Param_COLOR: dflt = hexText(d.u.cd.dephault); break;
            default: break;
        }
        // Parameter 0 has no id to show and gets "-". The flags are printed in hexadecimal, and
        // since that mode stays on the stream, it is set back to decimal before the next row's
        // index and id.
        out << std::setw(6) << p->index << std::setw(6)
            << (p->index == 0 ? std::string("-") : std::to_string(d.uu.id)) << std::setw(22)
            << (p->group.empty() ? "-" : p->group) << std::setw(26) << (p->name.empty() ? "-" : p->name)
            << std::setw(13) << typeName(d.param_type) << std::setw(16) << (valid.empty() ? "-" : valid)
            << std::setw(14) << (slider.empty() ? "-" : slider) << std::setw(14)
            << (dflt.empty() ? "-" : dflt) << std::setw(18) << uiState(*p) << "0x" << std::hex << d.flags
            << std::dec << "\n";
    }
}

void printInfoJson(const hostsim::Host& host, std::ostream& out) {
    using nlohmann::json;
    const hostsim::PropertyList& pipl = host.propertyList();
    // A json object keeps its keys sorted by name, so the order of the assignments below does not
    // show in the output; the parameters, being an array, keep the host's order.
    json doc;
    // The text goes in as the effect gave it, carriage returns included; it is the table that
    // turns them into line breaks.
    doc["about"] = host.aboutText();
    doc["version"] = versionText(pipl);
    json list = json::array();
    for (const auto& p : host.params()) {
        const PF_ParamDef& d = p->def;
        json j;
        j["index"] = p->index;
        // The key is left out for parameter 0, so a reader of the JSON must not expect an id in
        // every entry.
        if (p->index != 0) j["id"] = d.uu.id;
        j["name"] = p->name;
        j["group"] = p->group.empty() ? json(nullptr) : json(p->group);
        j["type"] = typeName(d.param_type);
        // Integer and float sliders name their ranges alike.
        auto ranges = [&j](const auto& slider) {
            j["valid_min"] = slider.valid_min;
            j["valid_max"] = slider.valid_max;
            j["slider_min"] = slider.slider_min;
            j["slider_max"] = slider.slider_max;
            j["default"] = slider.dephault;
        };
        switch (d.param_type) {
            case PF_Param_SLIDER: ranges(d.u.sd); break;
            case PF_Param_FLOAT_SLIDER:
                ranges(d.u.fs_d);
                j["precision"] = d.u.fs_d.precision;
                break;
            case PF_Param_CHECKBOX:
                j["default"] = d.u.bd.dephault != 0;
                j["box_text"] = p->text;
                break;
            case PF_Param_POPUP:
                // This is the number counted from 1, where the table shows the choice's name: a
                // default of 2 means the second entry of "choices".
                j["default"] = d.u.pd.dephault;
                j["choices"] = p->choices;
                break;
            case PF_Param_COLOR: j["default"] = hexText(d.u.cd.dephault); break;
            default: break;
        }
        j["flags"] = d.flags;
        j["visible"] = !p->hidden();
        j["enabled"] = !p->disabled();
        list.push_back(std::move(j));
    }
    doc["parameters"] = std::move(list);
    // dump() builds the whole text before any of it is written, and throws if a string in it is
    // not valid UTF-8.
    out << doc.dump(2) << "\n";
}

}  // namespace dozkey
