#include "host/scratch.h"

#include "host/host_suites.h"

namespace doz {

// ---- ScratchWorld -----------------------------------------------------------------------------

namespace {

// A float world through the World Suite, which this function acquires and gives back itself so
// that a missing suite is an error code like any other failure of creation.
PF_Err newFloatWorld(const PF_InData& context, A_long width, A_long height, bool clear, PF_EffectWorld* world,
                     bool* made) {
    SPBasicSuite* basic = context.pica_basicP;
    if (basic == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const void* suite = nullptr;
    const SPErr acquired = basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite);
    if (acquired != 0) return static_cast<PF_Err>(acquired);
    const auto* worlds = static_cast<const PF_WorldSuite2*>(suite);
    PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
    if (worlds != nullptr && worlds->PF_NewWorld != nullptr) {
        err = worlds->PF_NewWorld(context.effect_ref, width, height, static_cast<PF_Boolean>(clear ? 1 : 0),
                                  PF_PixelFormat_ARGB128, world);
        *made = err == PF_Err_NONE;
    }
    const SPErr released = basic->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
    if (err == PF_Err_NONE) err = static_cast<PF_Err>(released);
    return err;
}

}  // namespace

ScratchWorld::~ScratchWorld() {
    if (!owned || context == nullptr || context->pica_basicP == nullptr) return;
    HostSuites suites(context);
    const auto* worlds = suites.find<PF_WorldSuite2>();
    if (worlds == nullptr) return;  // no suite, no way back for the image; see the header
    owned = false;
    worlds->PF_DisposeWorld(context->effect_ref, &world);
}

PF_Err ScratchWorld::create(A_long width, A_long height, int depth, bool clear) {
    if (owned || context == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    bool made = false;
    PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
    if (depth == 8 || depth == 16) {
        if (context->utils == nullptr || context->utils->new_world == nullptr)
            return PF_Err_BAD_CALLBACK_PARAM;
        PF_NewWorldFlags flags = clear ? PF_NewWorldFlag_CLEAR_PIXELS : PF_NewWorldFlag_NONE;
        if (depth == 16) flags |= PF_NewWorldFlag_DEEP_PIXELS;
        err = context->utils->new_world(context->effect_ref, width, height, flags, &world);
        made = err == PF_Err_NONE;
    } else if (depth == 32) {
        err = newFloatWorld(*context, width, height, clear, &world, &made);
    }
    owned = made;
    return err;
}

void ScratchWorld::dispose() {
    if (!owned) return;
    HostSuites suites(context);
    const auto& worlds = suites.get<PF_WorldSuite2>();
    // From here on the image counts as given back, whatever the host answers.
    owned = false;
    worlds.PF_DisposeWorld(context->effect_ref, &world);
}

// ---- HostBuffer -------------------------------------------------------------------------------

template <class T>
HostBuffer<T>::~HostBuffer() {
    if (handle == nullptr || context == nullptr || context->pica_basicP == nullptr) return;
    HostSuites suites(context);
    const auto* handles = suites.find<PF_HandleSuite1>();
    if (handles == nullptr) return;  // no suite, no way back for the handle; see ~ScratchWorld
    giveBack(*handles);
}

template <class T>
PF_Err HostBuffer<T>::allocate(std::int32_t n) {
    if (n < 0) return PF_Err_BAD_CALLBACK_PARAM;
    release();
    HostSuites suites(context);
    return take(suites.get<PF_HandleSuite1>(), n);
}

template <class T>
PF_Err HostBuffer<T>::tryAllocate(std::int32_t n) {
    if (n < 0) return PF_Err_BAD_CALLBACK_PARAM;
    release();
    HostSuites suites(context);
    const auto* handles = suites.find<PF_HandleSuite1>();
    return handles != nullptr ? take(*handles, n) : PF_Err_OUT_OF_MEMORY;
}

template <class T>
PF_Err HostBuffer<T>::take(const PF_HandleSuite1& handles, std::int32_t n) {
    const A_HandleSize bytes =
        static_cast<A_HandleSize>(static_cast<std::int64_t>(n) * std::int64_t{sizeof(T)});
    PF_Handle made = handles.host_new_handle(bytes);
    if (made == nullptr) return PF_Err_OUT_OF_MEMORY;
    void* memory = handles.host_lock_handle(made);
    if (memory == nullptr) {
        // A handle that will not lock is no storage either; it goes straight back.
        handles.host_dispose_handle(made);
        return PF_Err_OUT_OF_MEMORY;
    }
    handle = made;
    data = static_cast<T*>(memory);
    return PF_Err_NONE;
}

template <class T>
void HostBuffer<T>::release() {
    if (handle == nullptr) return;
    HostSuites suites(context);
    giveBack(suites.get<PF_HandleSuite1>());
}

template <class T>
void HostBuffer<T>::giveBack(const PF_HandleSuite1& handles) noexcept {
    // Cleared before the host is called: the handle is given back once, whatever follows.
    PF_Handle held = handle;
    handle = nullptr;
    data = nullptr;
    handles.host_unlock_handle(held);
    handles.host_dispose_handle(held);
}

template class HostBuffer<float>;
template class HostBuffer<std::int32_t>;

}  // namespace doz
