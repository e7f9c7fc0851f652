// The suites this host serves and the utility callbacks of in_data: the
// lookup of a suite by exact name and version over the tables of every file
// that serves one, the ANSI callbacks (forwarded to the C library; sprintf
// and strcpy take no size, as the interface has them), and registration
// with AEGP, which gives one nonzero plug-in id for the host's life.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host_impl.h"
#include "served.h"

namespace hostsim {
namespace {

int ansiSprintf(A_char* buffer, const A_char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);  // the host's own: no size, as the interface has it
    va_end(args);
    return n;
}
// One line per forwarded function: they read as the table they are.
// clang-format off
A_char* ansiStrcpy(A_char* dst, const A_char* src) { return std::strcpy(dst, src); }

A_FpLong m_atan(A_FpLong x) { return std::atan(x); }
A_FpLong m_atan2(A_FpLong y, A_FpLong x) { return std::atan2(y, x); }
A_FpLong m_ceil(A_FpLong x) { return std::ceil(x); }
A_FpLong m_cos(A_FpLong x) { return std::cos(x); }
A_FpLong m_exp(A_FpLong x) { return std::exp(x); }
A_FpLong m_fabs(A_FpLong x) { return std::fabs(x); }
A_FpLong m_floor(A_FpLong x) { return std::floor(x); }
A_FpLong m_fmod(A_FpLong x, A_FpLong y) { return std::fmod(x, y); }
A_FpLong m_hypot(A_FpLong x, A_FpLong y) { return std::hypot(x, y); }
A_FpLong m_log(A_FpLong x) { return std::log(x); }
A_FpLong m_log10(A_FpLong x) { return std::log10(x); }
A_FpLong m_pow(A_FpLong x, A_FpLong y) { return std::pow(x, y); }
A_FpLong m_sin(A_FpLong x) { return std::sin(x); }
A_FpLong m_sqrt(A_FpLong x) { return std::sqrt(x); }
A_FpLong m_tan(A_FpLong x) { return std::tan(x); }
A_FpLong m_asin(A_FpLong x) { return std::asin(x); }
A_FpLong m_acos(A_FpLong x) { return std::acos(x); }
// clang-format on

// The ANSI suite and the ANSI block of the utility callbacks share their slots.
template <class Block>
void fillAnsi(Block& a) {
    a.atan = m_atan;
    a.atan2 = m_atan2;
    a.ceil = m_ceil;
    a.cos = m_cos;
    a.exp = m_exp;
    a.fabs = m_fabs;
    a.floor = m_floor;
    a.fmod = m_fmod;
    a.hypot = m_hypot;
    a.log = m_log;
    a.log10 = m_log10;
    a.pow = m_pow;
    a.sin = m_sin;
    a.sqrt = m_sqrt;
    a.tan = m_tan;
    a.sprintf = ansiSprintf;
    a.strcpy = ansiStrcpy;
    a.asin = m_asin;
    a.acos = m_acos;
}

A_Err registerWithAegp(AEGP_GlobalRefcon, const A_char* name, AEGP_PluginID* id) {
    Host::Impl* h = activeHost();
    if (h == nullptr || name == nullptr || id == nullptr) return A_Err_PARAMETER;
    if (PF_Err err = h->enter("AEGP_RegisterWithAEGP")) return err;
    if (h->pluginId == 0) h->pluginId = 0x0D02;  // any nonzero id will do; it stays for the host's life
    h->registeredName = name;
    *id = h->pluginId;
    return A_Err_NONE;
}

PF_ANSICallbacksSuite1 makeAnsiSuite() {
    PF_ANSICallbacksSuite1 s{};
    fillAnsi(s);
    return s;
}
AEGP_UtilitySuite3 makeUtilitySuite() {
    AEGP_UtilitySuite3 s{};
    s.AEGP_RegisterWithAEGP = served<registerWithAegp>;
    return s;
}

const PF_ANSICallbacksSuite1 kAnsiSuite = makeAnsiSuite();
const AEGP_UtilitySuite3 kUtilitySuite = makeUtilitySuite();

const SuiteEntry kSuites[] = {
    {kPFANSISuite, kPFANSISuiteVersion1, &kAnsiSuite},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3, &kUtilitySuite},
};

}  // namespace

const void* findSuite(const std::string& name, int32 version) {
    for (std::span<const SuiteEntry> table :
         {std::span<const SuiteEntry>(kSuites), worldSuites(), handleSuites(), iterateSuites(),
          colorParamSuites(), aegpSuites()}) {
        for (const SuiteEntry& e : table) {
            if (e.version == version && name == e.name) return e.suite;
        }
    }
    return nullptr;
}

void fillUtilCallbacks(PF_UtilCallbacks& utils) {
    std::memset(&utils, 0, sizeof utils);
    fillAnsi(utils.ansi);
    fillWorldCallbacks(utils);
    fillCopyCallback(utils);
    fillHandleCallbacks(utils);
}

}  // namespace hostsim
