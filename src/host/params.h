// Indices of the effect's parameters, in the order the host is told them.
// Index 0 is the input layer, supplied by the host; slot k (1..25) occupies
// PARAM_SLOT_BASE + 8 (k - 1) + offset.
#pragma once

#include "key/key_settings.h"  // MAX_COLOR_SLOTS

namespace doz {

enum ParamIndex : int {
    PARAM_INPUT = 0,
    PARAM_COLOR_KEEP = 1,
    PARAM_THRESHOLD,
    PARAM_THRESHOLD_GROUP,
    PARAM_PREMULTIPLIED,
    PARAM_COLOR_SPACE,
    PARAM_PRECISION,
    PARAM_PER_COLOR,
    PARAM_PER_COMPONENT,
    PARAM_THRESHOLD_1,
    PARAM_THRESHOLD_2,
    PARAM_THRESHOLD_3,
    PARAM_THRESHOLD_GROUP_END,
    PARAM_EDGE_THIN_GROUP,
    PARAM_EDGE_THIN_AMOUNT,
    PARAM_EDGE_THIN_DISTANCE,
    PARAM_EDGE_THIN_GROUP_END,
    PARAM_EDGE_BLUR_GROUP,
    PARAM_EDGE_BLUR_AMOUNT,
    PARAM_EDGE_BLUR_DISTANCE,
    PARAM_EDGE_BLUR_DIRECTION,
    PARAM_EDGE_BLUR_GROUP_END,
    PARAM_NUM_COLORS,
    PARAM_ENABLE_REPLACE,
    PARAM_SLOT_BASE  // = 24, first parameter of colour slot 1
};

// Offsets of a colour slot's eight parameters from the slot's base index.
enum SlotParam : int {
    PARAM_SLOT_USE_COLOR = 0,
    PARAM_SLOT_USE_REPLACE,
    PARAM_SLOT_COLOR,
    PARAM_SLOT_REPLACE_COLOR,
    PARAM_SLOT_THRESHOLD,
    PARAM_SLOT_THRESHOLD_1,
    PARAM_SLOT_THRESHOLD_2,
    PARAM_SLOT_THRESHOLD_3,
    PARAM_SLOT_SIZE
};

inline constexpr int kParamCount = PARAM_SLOT_BASE + MAX_COLOR_SLOTS * PARAM_SLOT_SIZE;
static_assert(PARAM_SLOT_BASE == 24 && kParamCount == 224);

// Parameter index of `offset` within slot i (0-based: slot k = i + 1).
constexpr int slotParam(int slotIndex, int offset) {
    return PARAM_SLOT_BASE + PARAM_SLOT_SIZE * slotIndex + offset;
}

}  // namespace doz
