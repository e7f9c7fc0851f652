// The status view: the matte as black where it is 0, white where it is 1
// and mid grey wherever it is partial, opaque, so that holes in the subject
// and noise on the screen show at a glance, which a soft matte hides.
// Cost: one pass, no memory.
#pragma once

#include "common/pixel.h"
#include "sample_convert.h"

namespace dozkey::finish {

template <class P>
void statusView(doz::ImageView<P> image);

void statusView(const HostImage& image);

}  // namespace dozkey::finish
