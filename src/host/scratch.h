// Scratch memory borrowed from the host for one render call, and host images as the kernels'
// views.
//
//   ScratchWorld  an image the host makes (8-bit, 16-bit or float ARGB) and takes back.
//   FloatBuffer   a flat array of n 32-bit floats in a host memory handle (IntBuffer: int32).
//   viewOf        a host image as the plain ImageView the kernels take.
//
// Nothing here takes memory from the process heap: images come from the host's world creation,
// arrays from its handle suite. Each object belongs to the one function that declares it, is
// bound to that call's in_data (the render context), never outlives the call, and gives back what
// it holds exactly once: explicitly (dispose, release) or, at the latest, in its destructor, also
// while an exception unwinds it. Objects are made, used and dropped on the render call's thread.
//
// Failures:
//   - ScratchWorld::create returns the host's error code unchanged and then owns nothing, so a
//     later dispose does nothing. The pixels of a world whose creation failed must not be touched.
//   - A buffer the host cannot supply (no handle, or a handle that will not lock) holds nothing:
//     allocate then returns PF_Err_OUT_OF_MEMORY. A stage that gets this ends with that code and
//     skips the rest of its work; the code becomes the render's result.
//   - A suite missing when a HostSuites scope asks for it (dispose, allocate, release) raises
//     HostError(PF_Err_BAD_CALLBACK_PARAM). What the object holds stays held and the destructor
//     tries once more to give it back (see the destructors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/pixel.h"
#include "host/host_api.h"
#include "host/pixel_layout.h"

namespace doz {

// ---- Views ------------------------------------------------------------------------------------

// `world` as a kernel view over pixels P (Pixel8, Pixel16 or PixelF, optionally const). A world
// without pixel memory (data null) gives an empty view. The depth is the caller's to know.
template <class P>
ImageView<P> viewOf(const PF_EffectWorld& world) noexcept {
    using Plain = std::remove_const_t<P>;
    static_assert(
        std::is_same_v<Plain, Pixel8> || std::is_same_v<Plain, Pixel16> || std::is_same_v<Plain, PixelF>,
        "viewOf takes the kernels' pixel types");
    ImageView<P> view;
    if (world.data == nullptr) return view;
    view.data = reinterpret_cast<P*>(world.data);
    view.width = world.width;
    view.height = world.height;
    view.rowBytes = static_cast<std::ptrdiff_t>(world.rowbytes);
    return view;
}

// ---- ScratchWorld -----------------------------------------------------------------------------

// A host image made for one render call. `world` is the host's record itself: pass &world wherever
// the host expects an image (the destination of iterate, the source of copy).
class ScratchWorld {
public:
    // Binds the object to the render context; owns nothing; no host call.
    explicit ScratchWorld(const PF_InData* render_context) noexcept : context(render_context) {}
    // Gives the image back if still owned. Never throws: if the World Suite cannot be had here
    // (perhaps the very failure now unwinding the stack), there is no other way to return the
    // image, and an exception out of a destructor would end the process; the host reclaims the
    // image with the render's other leftovers.
    ~ScratchWorld();
    ScratchWorld(const ScratchWorld&) = delete;
    ScratchWorld& operator=(const ScratchWorld&) = delete;

    // Asks the host for a width x height image of `depth` 8, 16 or 32 (float), all channels 0
    // when `clear`, garbage (NaN for float) otherwise. Rows may be wider than width pixels.
    //   8, 16: utils->new_world with PF_NewWorldFlag_CLEAR_PIXELS when clear, plus
    //          PF_NewWorldFlag_DEEP_PIXELS at 16 (flags 1 / 3 when clear, 0 / 2 when not).
    //   32:    "PF World Suite" 2 acquired directly through pica_basicP->AcquireSuite (not through
    //          HostSuites, whose failure would throw), PF_NewWorld with PF_PixelFormat_ARGB128,
    //          then ReleaseSuite whether or not the image was made. A failed acquisition returns
    //          its own error code; a suite that arrives null (or without PF_NewWorld) is given back
    //          and gives PF_Err_BAD_CALLBACK_PARAM.
    // Returns the host's error code: PF_NewWorld's when nonzero, else ReleaseSuite's. The object
    // owns the image exactly when the host made one, even if only ReleaseSuite failed, so that
    // dispose gives it back. Any other depth, a context without the needed callback, or a create
    // while an image is still owned returns PF_Err_BAD_CALLBACK_PARAM with no host call.
    PF_Err create(A_long width, A_long height, int depth, bool clear);

    // Gives the image back through the World Suite's PF_DisposeWorld (for all depths, also for
    // images from new_world); its result is not reported. Nothing happens, and no host call is
    // made, when nothing is owned. Throws HostError when the World Suite is missing; the image
    // then stays owned.
    void dispose();

    // The fields are public so that the record can be handed to the host; read them, but leave
    // `context` and `owned` to the object.
    PF_EffectWorld world{};
    const PF_InData* context;
    // True while the object holds an image the host made for it and that is still to be given back.
    bool owned = false;
};

// ---- FloatBuffer, IntBuffer -------------------------------------------------------------------

// A flat array of n elements of T (4 bytes each, element 0 first, no header) in a host memory
// handle, locked while held. Every operation reaches the four handle functions through a
// HostSuites scope of its own ("PF Handle Suite", version 2). Elements are not initialised.
template <class T>
class HostBuffer {
    static_assert(sizeof(T) == 4, "buffers hold 4-byte elements");

public:
    // Binds the buffer to the render context; holds no handle; no host call.
    explicit HostBuffer(const PF_InData* render_context) noexcept : context(render_context) {}
    // Releases the handle if still held. Never throws, for the reason given at ~ScratchWorld.
    ~HostBuffer();
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    // Asks the host for a handle of exactly n * 4 bytes (n widened to 64 bits first) and locks it.
    // PF_Err_NONE with `data` valid for n elements; PF_Err_OUT_OF_MEMORY when the host gives no
    // handle or the handle does not lock (it is then disposed at once): the buffer holds nothing.
    // A handle still held from before is released first. n < 0 returns PF_Err_BAD_CALLBACK_PARAM
    // with no host call.
    PF_Err allocate(std::int32_t n);

    // As allocate, but a host without the handle suite counts as one without the memory:
    // PF_Err_OUT_OF_MEMORY instead of HostError. For memory the caller can do without.
    PF_Err tryAllocate(std::int32_t n);

    // Unlocks and disposes of the handle, if one is held; exactly once per handle.
    void release();

    // Read the fields; only the buffer's operations change them.
    T* data = nullptr;           // element 0 while the handle is held and locked; null otherwise
    PF_Handle handle = nullptr;  // the host memory handle, or null
    const PF_InData* context;    // reaches the handle suite

private:
    PF_Err take(const PF_HandleSuite1& handles, std::int32_t n);
    void giveBack(const PF_HandleSuite1& handles) noexcept;
};

using FloatBuffer = HostBuffer<float>;
using IntBuffer = HostBuffer<std::int32_t>;

extern template class HostBuffer<float>;
extern template class HostBuffer<std::int32_t>;

}  // namespace doz
