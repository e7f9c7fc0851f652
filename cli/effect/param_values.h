// Setting the effect's parameters by the names the module declares, from
// "NAME=VALUE" texts on the command line.
//
// Names: each declared parameter is known by its name, except that a name
// declared more than once (the module's "Amount" and "Distance Type" of Edge
// Thin and Edge Blur) is known only as "Group/Name", its enclosing group's
// name, a slash and its own; a parameter inside a group answers to that
// qualified form too. A name matches as declared, or ignoring case when that
// leaves exactly one parameter. An unknown name is refused with the nearest
// declared names.
//
// Values by type: checkbox on|off|true|false|1|0 (any case); popup the
// choice text (any case) or its number from 1; integer slider an integer and
// float slider a number, inside the valid range; colour #RRGGBB or R,G,B with
// each from 0 to 255, or R,G,B in floats (1 full, above 1 for HDR pictures)
// when one of them has a decimal point. The input layer, group starts and group ends take none.
// Every refusal is a Failure(kExitUsage) whose message names the parameter
// and what it takes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hostsim/host.h"

namespace dozkey {

class ParamNames {
public:
    using ParamList = std::vector<std::unique_ptr<hostsim::ParamInfo>>;
    explicit ParamNames(const ParamList& params);

    // The parameter `name` means; throws Failure(kExitUsage) for a name that
    // is unknown, or declared more than once and not qualified.
    const hostsim::ParamInfo& find(std::string_view name) const;
    // "; did you mean 'A' or 'B'?" naming the declared names nearest to the
    // unknown `name`, or "" when none is near.
    std::string nearestNames(std::string_view name) const;
    // The name a user writes for `param` ("Color Space", "Edge Blur/Amount").
    std::string nameOf(const hostsim::ParamInfo& param) const;

private:
    struct Entry {
        std::string name;  // as the user writes it
        const hostsim::ParamInfo* param;
    };
    std::vector<Entry> entries_;
    std::vector<std::string> repeated_;  // names declared more than once
};

// A parameter value as the host takes it: a number, or a colour in 8 bits or
// in floats.
using ParamValue = std::variant<double, PF_Pixel, PF_PixelFloat>;

// A colour as a colour value is written: "#RRGGBB" and "R,G,B".
std::string hexText(const PF_Pixel& color);
std::string rgbText(const PF_Pixel& color);
// A colour in floats as a colour value is written: "0.2,0.7,0.25", each with
// a decimal point.
std::string floatRgbText(const PF_PixelFloat& color);

// Parses `text` as a value of `param`, called `name` in messages.
ParamValue parseParamValue(const hostsim::ParamInfo& param, const std::string& name, std::string_view text);

// Parses one "NAME=VALUE" and sets the value on `host` through setParamValue
// or setColorValue (setFloatColorValue for a colour in floats). Surrounding
// spaces of the name and the value are ignored.
// Throws Failure: kExitUsage for a bad name or value; kExitEffect when the
// effect returns an error from the change (a supervised parameter's
// commands).
void applyParamSetting(hostsim::Host& host, const ParamNames& names, std::string_view setting);

}  // namespace dozkey
