// Frames rendered through the module: a fixture with a set-up module that renders
// test pictures (support/picture.h) and hands back the output bytes.
#pragma once

#include <vector>

#include "host/params.h"
#include "support/module_fixture.h"
#include "support/picture.h"

namespace doztest {

class FrameTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
        ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    }

    void set(int index, double value) { host->setParamValue(index, value); }
    void setKeyColor(int slot, PF_Pixel c) {
        host->setColorValue(doz::slotParam(slot, doz::PARAM_SLOT_COLOR), c);
    }

    // Renders `pic` and hands the output to `check`; the host is clean after.
    hostsim::RenderedFrame render(const Picture& pic, hostsim::RenderOptions options) {
        const hostsim::HostWorld source = worldOf(*host, pic, options.depth);
        return host->render(*source, options);
    }
    std::vector<unsigned char> renderBytes(const Picture& pic, hostsim::RenderOptions options) {
        hostsim::RenderedFrame frame = render(pic, options);
        EXPECT_EQ(frame.err, PF_Err_NONE);
        if (frame.output == nullptr) return {};
        std::vector<unsigned char> bytes = pixelBytes(*frame.output, options.depth);
        frame.output.reset();
        expectClean();
        return bytes;
    }
};

}  // namespace doztest
