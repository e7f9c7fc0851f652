// Our stand-in of the host's plug-in interface: every record, callback table,
// suite, command number, error code, flag and constant that the effect and
// the simulated host exchange, with the host's identifiers, member order and
// types. Declarations only.
//
// Effect code includes this header alone, so that a build against the
// host's own headers swaps this one include. Every record and suite is
// declared as the host's headers declare it: with the host's struct tag where
// it has one, as a typedef of an unnamed struct or union elsewhere
// (tests/sdk/host-interface-tags.tsv), so that code naming a record by a tag
// the host lacks (`struct PF_InData;`) fails here as it would there.
//
// The layout is the 64-bit Windows one (natural alignment, no packing
// directive needed) and is the same with x86-64 Linux g++ because widths are
// fixed: A_long is int32_t, never `long`. tests/sdk asserts every size,
// offset, member type and value of the interface tables at build time.
//
//   host_types.h         scalar widths, handles, opaque types, A_Time
//   host_constants.h     commands, errors, flags, limits, PF_VERSION
//   host_effect.h        pixels, worlds, parameters, in/out data, callbacks
//   host_smart_render.h  pre-render and smart-render records
//   host_suites.h        the basic suite and the PF suites
//   host_aegp.h          AEGP records and suites
#pragma once

#include "host_aegp.h"
#include "host_constants.h"
#include "host_effect.h"
#include "host_smart_render.h"
#include "host_suites.h"
#include "host_types.h"
