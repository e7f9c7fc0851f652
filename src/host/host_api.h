// The effect's one door to the host interface. Every file of the effect that
// speaks to the host includes this header and nothing else of the host's; a
// build against the host's official headers replaces only the include below.
#pragma once

#include "host_interface.h"
