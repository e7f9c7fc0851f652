// Identity of the effect: what the host reads from the property list before it
// calls the module, and what global setup reports. One description serves the
// property-list bytes (resources/pipl_gen.cpp), the Windows resource script and
// the module itself, so the three cannot disagree.
#pragma once

#include "host/host_api.h"

namespace doz::plugin {

inline constexpr char kName[] = "Doz Color Key";
inline constexpr char kCategory[] = "Doz Plug-ins";
inline constexpr char kMatchName[] = "Doz Color Key";
inline constexpr char kEntryPoint[] = "entryPointFunc";
inline constexpr char kModuleName[] = "VozIvuzuViz";

inline constexpr int kMajor = 2;
inline constexpr int kMinor = 3;
inline constexpr int kBugFix = 0;
inline constexpr int kStage = PF_Stage_DEVELOP;
inline constexpr int kBuild = 0;
inline constexpr A_u_long kVersion = PF_VERSION(kMajor, kMinor, kBugFix, kStage, kBuild);
static_assert(kVersion == 0x118000);

inline constexpr PF_OutFlags kOutFlags = PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_USE_OUTPUT_EXTENT;
inline constexpr PF_OutFlags2 kOutFlags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE;

// Interface versions the module is written for, and the property-list format.
inline constexpr A_u_short kSpecVersionMajor = 13;
inline constexpr A_u_short kSpecVersionMinor = 14;
inline constexpr A_u_short kPiplFormatMajor = 2;
inline constexpr A_u_short kPiplFormatMinor = 0;

// The property list: resource type, id and language on Windows. Windows
// compares resource type names in upper case, so the type is stored as "PIPL".
inline constexpr char kPiplResourceType[] = "PIPL";
inline constexpr int kPiplResourceId = 16000;
inline constexpr int kPiplLanguage = 1033;  // US English

}  // namespace doz::plugin
