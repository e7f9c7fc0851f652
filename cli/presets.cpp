#include "presets.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "exit_codes.h"
#include "param_values.h"
#include "text.h"

namespace dozkey {

std::vector<std::string> readPreset(const std::filesystem::path& path) {
    const std::string where = cat("preset ", inQuotes(path));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(kExitInput, "cannot read " + where);
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw Failure(kExitInput, "cannot read " + where + ": not JSON (" + e.what() + ")");
    }
    if (!doc.is_object())
        throw Failure(kExitUsage, where + " must be a JSON object of parameter names and values");
    std::vector<std::string> settings;
    for (const auto& [name, value] : doc.items()) {
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_boolean()) {
            text = value.get<bool>() ? "on" : "off";
        } else if (value.is_number_integer()) {
            text = std::to_string(value.get<long long>());
        } else if (value.is_number()) {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", value.get<double>());
            text = number;
        } else {
            throw Failure(kExitUsage, cat(where, ": parameter ", inQuotes(name),
                                          " takes a text, a number, true or false, not ", value.dump()));
        }
        settings.push_back(name + "=" + text);
    }
    return settings;
}

std::string presetText(const hostsim::Host& host, const ParamNames& names) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& p : host.params()) {
        const PF_ParamDef& d = p->def;
        const std::string name = names.nameOf(*p);
        switch (d.param_type) {
            case PF_Param_CHECKBOX:
                if (d.u.bd.value != d.u.bd.dephault) doc[name] = d.u.bd.value != 0;
                break;
            case PF_Param_POPUP:
                if (d.u.pd.value != d.u.pd.dephault) doc[name] = p->choices.at(std::size_t(d.u.pd.value - 1));
                break;
            case PF_Param_SLIDER:
                if (d.u.sd.value != d.u.sd.dephault) doc[name] = d.u.sd.value;
                break;
            case PF_Param_FLOAT_SLIDER:
                if (d.u.fs_d.value != d.u.fs_d.dephault) doc[name] = d.u.fs_d.value;
                break;
            case PF_Param_COLOR: {
                const PF_Pixel& v = d.u.cd.value;
                const PF_Pixel& f = d.u.cd.dephault;
                if (v.red != f.red || v.green != f.green || v.blue != f.blue) doc[name] = hexText(v);
                break;
            }
            default: break;
        }
    }
    return doc.dump(2) + "\n";
}

}  // namespace dozkey
