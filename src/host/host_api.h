// The effect's one door to the host interface. Every file of the effect that
// speaks to the host includes this header and nothing else of the host's; a
// build against the host's official headers replaces only the include below.
//
// DOZ_OFFICIAL_SDK (set by CMake's option of the same name, whose value is
// the official SDK's Headers folder) takes the host's own headers in place of
// our stand-in in sdk/. The effect uses only the identifiers and types that
// both declare.
#pragma once

#if defined(DOZ_OFFICIAL_SDK)
#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "AE_EffectCBSuites.h"
#include "AE_EffectPixelFormat.h"
#include "AE_EffectSuites.h"
#include "AE_GeneralPlug.h"
#include "AE_Macros.h"
#include "SPBasic.h"
#else
#include "host_interface.h"
#endif
