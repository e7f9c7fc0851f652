// A module built only to break the host's protocol, one rule at a time, so
// that the tests can show the simulated host reports each breach. The test
// picks the fault with faultySetCase() before it sends a command. Without a
// fault it plays by the rules: it checks out its input and output, makes a
// scratch world, iterates, copies and gives everything back.
#include <cstdint>
#include <cstring>

#include "faulty_cases.h"
#include "host_interface.h"

// C linkage keeps the plain function name and default visibility keeps the symbol exported, so the
// entry points can be looked up by name in the built module.
#define FAULTY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The chosen fault stays in force for every later command until faultySetCase() is called again.
// Each handler compares it with the cases it can commit and otherwise behaves normally.
int gCase = FAULT_NONE;
// What globalSetup() will report. They have to be set before that command is sent, or the module
// reports zeros.
std::uint32_t gVersion = 0, gOutFlags = 0, gOutFlags2 = 0;

PF_Err copyPixel(void*, A_long, A_long, PF_Pixel* in, PF_Pixel* out) {
    *out = *in;
    return PF_Err_NONE;
}

// Returns null when the host refuses the suite. A successful call has to be matched by
// ReleaseSuite() with the same name and version, as at the end of smartRender().
template <class Suite>
const Suite* acquire(PF_InData* in, const char* name, int32 version) {
    const void* suite = nullptr;
    if (in->pica_basicP->AcquireSuite(name, version, &suite) != 0) return nullptr;
    return static_cast<const Suite*>(suite);
}

PF_Err globalSetup(PF_InData* in, PF_OutData* out) {
    out->my_version = gVersion;
    out->out_flags = static_cast<PF_OutFlags>(gOutFlags);
    out->out_flags2 = static_cast<PF_OutFlags2>(gOutFlags2);
    if (gCase == FAULT_CHECKOUT_IN_GLOBAL_SETUP) {
        PF_ParamDef def{};
        // The record is checked in only if the checkout worked. Either way the command returns
        // PF_Err_NONE, so the breach does not show in the result.
        if (in->inter.checkout_param(in->effect_ref, 0, in->current_time, in->time_step, in->time_scale,
                                     &def) == PF_Err_NONE)
            in->inter.checkin_param(in->effect_ref, &def);
    }
    return PF_Err_NONE;
}

// Reads a parameter the way the host forbids during this command.
PF_Err updateParamsUi(PF_InData* in) {
    if (gCase != FAULT_CHECKOUT_IN_UI) return PF_Err_NONE;
    PF_ParamDef def{};
    const PF_Err err =
        in->inter.checkout_param(in->effect_ref, 0, in->current_time, in->time_step, in->time_scale, &def);
    if (err == PF_Err_NONE) in->inter.checkin_param(in->effect_ref, &def);
    // Unlike globalSetup(), this passes the checkout's error on to the host.
    return err;
}

// Checks out parameter 0 twice, into two records, so that the check-in faults can mix them up,
// then asks for the input layer and passes its rectangles on. Only the layer checkout's error is
// returned.
PF_Err preRender(PF_InData* in, PF_PreRenderExtra* extra) {
    PF_ParamDef a{}, b{};
    // Only `a` uses the shifted time. `b` is checked out at the current time in every case.
    const A_long time = gCase == FAULT_CHECKOUT_OTHER_TIME ? in->current_time + 1 : in->current_time;
    in->inter.checkout_param(in->effect_ref, 0, time, in->time_step, in->time_scale, &a);
    in->inter.checkout_param(in->effect_ref, 0, in->current_time, in->time_step, in->time_scale, &b);
    PF_CheckoutResult result{};
    PF_Err err = extra->cb->checkout_layer(in->effect_ref, 0, 0, &extra->input->output_request,
                                           in->current_time, in->time_step, in->time_scale, &result);
    // The output covers just what the input can deliver. The flag set below permits a result
    // rectangle larger than the request. `result` starts zeroed, so a checkout that fills in
    // nothing leaves both rectangles empty.
    extra->output->result_rect = result.result_rect;
    extra->output->max_result_rect = result.max_result_rect;
    extra->output->flags = PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS;
    switch (gCase) {
        case FAULT_CHECKIN_TWICE:  // a twice, b never: the count comes out even
            in->inter.checkin_param(in->effect_ref, &a);
            in->inter.checkin_param(in->effect_ref, &a);
            break;
        case FAULT_CHECKIN_STRANGER: {  // b, and a copy of a that no checkout filled
            PF_ParamDef copy = a;
            in->inter.checkin_param(in->effect_ref, &copy);
            in->inter.checkin_param(in->effect_ref, &b);
            break;
        }
        default: in->inter.checkin_param(in->effect_ref, &b); in->inter.checkin_param(in->effect_ref, &a);
    }
    return err;
}

// Checks out the worlds, acquires the suites, makes a scratch world, iterates, makes any stray
// write, copies the input to the scratch world and gives back what it took. Each fault changes one
// step of this order and lets the others go ahead where they can.
PF_Err smartRender(PF_InData* in, PF_SmartRenderExtra* extra) {
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    PF_Err err = PF_Err_NONE;
    if (gCase == FAULT_OUTPUT_FIRST) {
        extra->cb->checkout_output(in->effect_ref, &output);
        err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
    } else if (gCase == FAULT_NULL_OUT_POINTER) {
        // Nothing can reach `input` this way, so the null check below ends the render even if the
        // host reports success.
        err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, nullptr);
    } else {
        err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
        if (gCase == FAULT_PIXELS_TWICE) extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
        if (err == PF_Err_NONE) err = extra->cb->checkout_output(in->effect_ref, &output);
    }
    // Leaving here is possible without cleanup because no suite or scratch world has been obtained
    // yet.
    if (err != PF_Err_NONE || input == nullptr || output == nullptr) return err;

    const auto* iterate = acquire<PF_Iterate8Suite1>(in, kPFIterate8Suite, kPFIterate8SuiteVersion1);
    const auto* worlds = acquire<PF_WorldSuite2>(in, kPFWorldSuite, kPFWorldSuiteVersion2);
    PF_EffectWorld scratch{};
    // Both are zero without a fault, giving a scratch world the size of the input. For an input of
    // 48 by 36, the copy fault makes it 49 by 36 and the source fault 48 by 35.
    const A_long grow = gCase == FAULT_COPY_SIZES ? 1 : 0;
    const A_long shrink = gCase == FAULT_ITERATE_AREA_SOURCE ? 1 : 0;
    err = in->utils->new_world(in->effect_ref, input->width + grow, input->height - shrink,
                               PF_NewWorldFlag_NONE, &scratch);
    if (err == PF_Err_NONE) {
        PF_Rect area = output->extent_hint;
        const A_long rows = area.bottom - area.top;
        A_long progressFinal = rows;
        PF_EffectWorld* source = input;
        switch (gCase) {
            // The right edge is exclusive, so width + 1 takes in exactly one column that does not
            // exist.
            case FAULT_ITERATE_AREA_DESTINATION: area.right = output->width + 1; break;
            case FAULT_ITERATE_AREA_SOURCE:
                // The area is stretched to the output's last row, since the extent hint may end
                // earlier and would then miss the row the scratch world lacks.
                area.bottom = output->height;
                source = &scratch;
                break;
            case FAULT_ITERATE_PROGRESS: progressFinal = rows + 3; break;
            case FAULT_ITERATE_NULL_SOURCE: source = nullptr; break;
            default: break;
        }
        // The result is ignored here and at the copy, so a refused call does not stop the
        // remaining steps or change what the render returns.
        iterate->iterate(in, 0, progressFinal, source, &area, nullptr, copyPixel, output);

        auto* outBytes = reinterpret_cast<unsigned char*>(output->data);
        auto* scratchBytes = reinterpret_cast<unsigned char*>(scratch.data);
        auto* inBytes = reinterpret_cast<unsigned char*>(input->data);
        switch (gCase) {
            // XOR with 0xFF changes the byte whatever it held: 0xA5 becomes 0x5A. Storing a fixed
            // value could happen to match and leave no trace.
            case FAULT_WRITE_BEFORE_FIRST_ROW: outBytes[-1] ^= 0xFF; break;
            case FAULT_WRITE_PAST_ROW_END:
                // Width times the pixel size is the offset of the first byte behind the row's
                // pixels: with 4-byte pixels and a width of 10, byte 40.
                scratchBytes[std::size_t(scratch.width) * sizeof(PF_Pixel)] ^= 0xFF;
                break;
            case FAULT_WRITE_AFTER_LAST_ROW:
                // Height times rowbytes is the first byte after the last row, and 2 more makes it
                // the third: for 36 rows of 192 bytes, 6912 + 2 = 6914.
                inBytes[std::size_t(input->height) * std::size_t(input->rowbytes) + 2] ^= 0xFF;
                break;
            case FAULT_WRITE_MENDED_AFTER_A_CALL: {
                // The stray byte is put back after one more host call and
                // before the world goes back: only a check at that call sees it.
                unsigned char& stray = scratchBytes[std::size_t(scratch.width) * sizeof(PF_Pixel) + 5];
                const unsigned char kept = stray;
                stray = static_cast<unsigned char>(kept ^ 0xFF);
                PF_Handle h = in->utils->host_new_handle(16);
                in->utils->host_dispose_handle(h);
                stray = kept;
                break;
            }
            default: break;
        }

        PF_EffectWorld* from = gCase == FAULT_COPY_NULL ? nullptr : input;
        in->utils->copy(in->effect_ref, from, &scratch, nullptr, nullptr);
        worlds->PF_DisposeWorld(in->effect_ref, &scratch);
    }
    // Reached whether or not the scratch world could be made, so the suites go back on both paths.
    in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
    in->pica_basicP->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion1);
    return err;
}

}  // namespace

FAULTY_EXPORT void faultySetCase(int fault, std::uint32_t version, std::uint32_t outFlags,
                                 std::uint32_t outFlags2) {
    gCase = fault;
    gVersion = version;
    gOutFlags = outFlags;
    gOutFlags2 = outFlags2;
}

// `extra` points to a different structure for each command, so it is cast only inside the matching
// case. Commands without a case succeed and do nothing.
FAULTY_EXPORT PF_Err entryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[],
                                    PF_LayerDef*, void* extra) {
    switch (cmd) {
        case PF_Cmd_GLOBAL_SETUP: return globalSetup(in_data, out_data);
        case PF_Cmd_SMART_PRE_RENDER: return preRender(in_data, static_cast<PF_PreRenderExtra*>(extra));
        case PF_Cmd_SMART_RENDER: return smartRender(in_data, static_cast<PF_SmartRenderExtra*>(extra));
        case PF_Cmd_UPDATE_PARAMS_UI: return updateParamsUi(in_data);
        default: return PF_Err_NONE;
    }
}
