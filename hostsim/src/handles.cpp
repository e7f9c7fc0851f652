// Memory handles, through the utility callbacks and the handle suite alike:
// new, lock, unlock, dispose and size. A handle points at its record's
// memory pointer, as a host's handle points at a master pointer; the memory
// comes from the pool, never cleared: it starts as 0xFF bytes (NaN as
// floats, -1 as integers) when HostOptions::fillGarbage asks, else it holds
// what the pooled memory held.
//
// Every handle and every lock is counted as outstanding until given back.
// Recorded as violations: a lock, unlock, dispose or size of a handle the
// host does not know (the call then does nothing, returns null or size 0),
// an unlock of a handle that is not locked (ignored), and the disposal of a
// locked handle (it is disposed all the same, its locks with it). A handle
// that cannot be made is a null handle, without a violation.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "host_impl.h"
#include "served.h"

namespace hostsim {
namespace {

PF_Handle newHandle(A_HandleSize size) {
    Host::Impl* h = activeHost();
    if (h == nullptr) return nullptr;
    if (h->enter("host_new_handle") != PF_Err_NONE) return nullptr;
    // The record, the memory and the entry that keeps the handle known:
    // short of any, no handle is made and the memory goes back.
    const std::size_t blockBytes = std::max<std::size_t>(std::size_t(size), 1);
    unsigned char* block = nullptr;
    try {
        auto rec = std::make_unique<HandleRecord>();
        rec->bytes = std::size_t(size);
        rec->blockBytes = blockBytes;
        rec->locks = 0;
        block = h->pool.take(blockBytes);
        if (h->options.fillGarbage) std::memset(block, 0xFF, rec->bytes);
        rec->memory = block;
        PF_Handle handle = &rec->memory;
        h->liveHandles.try_emplace(handle, std::move(rec));
        ++h->handlesOutstanding;
        return handle;
    } catch (const std::bad_alloc&) {
        if (block != nullptr) h->pool.give(block, blockBytes);
        char what[Host::Impl::kShortfallRoom];
        std::snprintf(what, sizeof what, "out of memory for a handle of %llu bytes",
                      static_cast<unsigned long long>(size));
        h->ranShort(what);
        return nullptr;
    }
}

HandleRecord* handleRecord(Host::Impl* h, PF_Handle handle, const char* what) {
    if (h == nullptr) return nullptr;
    auto it = h->liveHandles.find(handle);
    if (it == h->liveHandles.end()) {
        h->violation(std::string(what) + " of a handle the host does not know");
        return nullptr;
    }
    return it->second.get();
}

void* lockHandle(PF_Handle handle) {
    Host::Impl* h = activeHost();
    if (h == nullptr || h->enter("host_lock_handle") != PF_Err_NONE) return nullptr;
    HandleRecord* r = handleRecord(h, handle, "host_lock_handle");
    if (r == nullptr) return nullptr;
    ++r->locks;
    ++h->locks;
    return r->memory;
}

void unlockHandle(PF_Handle handle) {
    Host::Impl* h = activeHost();
    if (h == nullptr) return;
    h->enterTakingBack("host_unlock_handle");
    HandleRecord* r = handleRecord(h, handle, "host_unlock_handle");
    if (r == nullptr) return;
    if (r->locks == 0) {
        h->violation("host_unlock_handle of a handle that is not locked");
        return;
    }
    --r->locks;
    --h->locks;
}

void disposeHandle(PF_Handle handle) {
    Host::Impl* h = activeHost();
    if (h == nullptr) return;
    h->enterTakingBack("host_dispose_handle");
    HandleRecord* r = handleRecord(h, handle, "host_dispose_handle");
    if (r == nullptr) return;
    if (r->locks != 0) {
        h->violation("host_dispose_handle of a locked handle");
        h->locks -= r->locks;
    }
    h->pool.give(static_cast<unsigned char*>(r->memory), r->blockBytes);
    h->liveHandles.erase(handle);
    --h->handlesOutstanding;
}

A_HandleSize handleSize(PF_Handle handle) {
    Host::Impl* h = activeHost();
    HandleRecord* r = handleRecord(h, handle, "host_get_handle_size");
    return r != nullptr ? r->bytes : 0;
}

PF_HandleSuite1 makeHandleSuite() {
    PF_HandleSuite1 s{};
    s.host_new_handle = served<newHandle>;
    s.host_lock_handle = served<lockHandle>;
    s.host_unlock_handle = served<unlockHandle>;
    s.host_dispose_handle = served<disposeHandle>;
    s.host_get_handle_size = served<handleSize>;
    return s;
}

const PF_HandleSuite1 kHandleSuite = makeHandleSuite();

const SuiteEntry kHandleSuites[] = {
    {kPFHandleSuite, kPFHandleSuiteVersion1, &kHandleSuite},
};

}  // namespace

std::span<const SuiteEntry> handleSuites() {
    return kHandleSuites;
}

void fillHandleCallbacks(PF_UtilCallbacks& utils) {
    utils.host_new_handle = served<newHandle>;
    utils.host_lock_handle = served<lockHandle>;
    utils.host_unlock_handle = served<unlockHandle>;
    utils.host_dispose_handle = served<disposeHandle>;
    utils.host_get_handle_size = served<handleSize>;
}

}  // namespace hostsim
