#include "host/commands.h"

#include "host/host_suites.h"
#include "host/strings.h"
#include "plugin_info.h"

namespace doz {
namespace {
AEGP_PluginID gPluginId = 0;
}  // namespace

AEGP_PluginID pluginId() noexcept {
    return gPluginId;
}

PF_Err about(PF_InData* in_data, PF_OutData* out_data) {
    HostSuites suites(in_data);
    const auto& ansi = suites.get<PF_ANSICallbacksSuite1>();
    // "Doz Color Key v2.30\r<description>": minor and bug-fix digits side by side.
    ansi.sprintf(out_data->return_msg, "%s v%d.%d%d\r%s", uiString(StrID_Name), plugin::kMajor,
                 plugin::kMinor, plugin::kBugFix, uiString(StrID_Description));
    return PF_Err_NONE;
}

PF_Err globalSetup(PF_InData* in_data, PF_OutData* out_data) {
    // Written before any suite is asked for, so they stand even if registration fails.
    out_data->my_version = plugin::kVersion;
    out_data->out_flags = plugin::kOutFlags;
    out_data->out_flags2 = plugin::kOutFlags2;

    HostSuites suites(in_data);
    const auto& utility = suites.get<AEGP_UtilitySuite3>();
    // Registration only serves the parameter-UI update; its failure is not fatal here.
    utility.AEGP_RegisterWithAEGP(nullptr, uiString(StrID_Name), &gPluginId);
    return PF_Err_NONE;
}

}  // namespace doz
