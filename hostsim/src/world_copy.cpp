// The copy callback: one area of a world onto an area of the same size in a
// world of the same depth, row by row from the top.
//
// Recorded as violations, and refused with PF_Err_BAD_CALLBACK_PARAM: a null
// world or pixel pointer, a world the host does not know, a rectangle outside
// its world, and areas of different sizes (a host copies like for like; it
// does not quietly copy the overlap). Worlds of different depths are refused
// without a violation. A null rectangle means the whole world.
#include <cstring>

#include "host_impl.h"
#include "served.h"

namespace hostsim {
namespace {

PF_Err copyWorld(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                 PF_Rect* dst_r) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("copy")) return err;
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) {
        h->violation("copy with a null world");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const WorldRecord* s = h->recordOf(src);
    const WorldRecord* d = h->recordOf(dst);
    if (s == nullptr || d == nullptr) {
        h->violation("copy of a world the host does not know");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (s->depth != d->depth) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Rect sr = src_r != nullptr ? *src_r : PF_Rect{0, 0, s->width, s->height};
    const PF_Rect dr = dst_r != nullptr ? *dst_r : PF_Rect{0, 0, d->width, d->height};
    if (sr.left < 0 || sr.top < 0 || sr.right > s->width || sr.bottom > s->height || sr.left > sr.right ||
        sr.top > sr.bottom || dr.left < 0 || dr.top < 0 || dr.right > d->width || dr.bottom > d->height ||
        dr.left > dr.right || dr.top > dr.bottom) {
        h->violation("copy of a rectangle outside its world");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // A host copies one area onto another of the same size; it does not
    // silently take the overlap of two different ones.
    if (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top) {
        h->violation("copy between areas of different sizes");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const A_long w = sr.right - sr.left;
    const A_long rows = sr.bottom - sr.top;
    const std::size_t pix = bytesPerPixel(s->depth);
    for (A_long y = 0; y < rows; ++y) {
        std::memmove(rowOf(*d, dr.top + y) + std::size_t(dr.left) * pix,
                     rowOf(*s, sr.top + y) + std::size_t(sr.left) * pix, std::size_t(w) * pix);
    }
    return PF_Err_NONE;
}

}  // namespace

void fillCopyCallback(PF_UtilCallbacks& utils) {
    utils.copy = served<copyWorld>;
}

}  // namespace hostsim
