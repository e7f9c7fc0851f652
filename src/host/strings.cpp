/*
 * Keeps the effect's visible texts in one constant array and hands them out by id. A lookup uses
 * the id directly as the array index, without a search, so the entries must stand in enum order,
 * which a check at compile time enforces. The array has static storage, so the pointers handed out
 * stay valid for the whole run.
 */
#include "host/strings.h"

namespace doz {
namespace {

// Entries 5/22, 6/23 and 7/24 hold equal texts and stay separate entries, so
// that the edge-thin and edge-blur controls can be renamed independently.
constexpr TableString kTable[kStringCount] = {
    {StrID_NONE, ""},
    {StrID_Name, "Doz Color Key"},
    {StrID_Description,
     "Key or Keep the selected color from the source.\r"
     "Copyright 2026 Doz Plug-ins. All rights reserved."},
    {StrID_ColorKeep, "Color Keep"},
    {StrID_EdgeThin, "Edge Thin"},
    {StrID_EdgeThinAmount, "Amount"},
    {StrID_EdgeThinDistance, "Distance Type"},
    {StrID_EdgeThinChoices, "Box|Approximate|Euclidean"},
    {StrID_NumColors, "Number of Colors"},
    {StrID_Premultiplied, "Premultiplied Color"},
    {StrID_ColorSpace, "Color Space"},
    {StrID_ColorSpaceChoices, "RGB|HSV|Lab76|Lab94|YUV|YCrCb"},
    {StrID_Precision, "Force Lower Precision"},
    {StrID_PrecisionChoices, "Full|16bit|8bit"},
    {StrID_PerColor, "Per Color"},
    {StrID_PerComponent, "Per Component"},
    {StrID_Color, "Color"},
    {StrID_Threshold, "Threshold"},
    {StrID_Threshold1, "Threshold(R,H,L,Y,Y)"},
    {StrID_Threshold2, "Threshold(G,S,a,U,Cr)"},
    {StrID_Threshold3, "Threshold(B,V,b,V,Cb)"},
    {StrID_EdgeBlur, "Edge Blur"},
    {StrID_EdgeBlurAmount, "Amount"},
    {StrID_EdgeBlurDistance, "Distance Type"},
    {StrID_EdgeBlurChoices, "Box|Approximate|Euclidean"},
    {StrID_Direction, "Direction"},
    {StrID_DirectionChoices, "Inside|Around|Outside"},
    {StrID_ThresholdGroup, "Threshold Parameters"},
    {StrID_UseColor, "Use Color"},
    {StrID_UseReplaceColor, "Use Replace Color"},
    {StrID_EnableColor, "Enable Color"},
    {StrID_ReplaceColor, "Replace Color"},
    {StrID_EnableReplace, "Enable Replace"},
};

// Entries missing at the end of the initialiser are zero-filled and carry index 0, so they fail
// this test too: an id added to the enum without a text stops the build.
constexpr bool idsInOrder() {
    for (int i = 0; i < kStringCount; ++i) {
        if (kTable[i].index != static_cast<std::uint32_t>(i)) return false;
    }
    return true;
}
static_assert(idsInOrder(), "string table entries must stand in id order");

}  // namespace

// A negative number converted to the unsigned id becomes huge, so the one comparison covers both
// ends; such ids get entry 0, never null.
const char* uiString(std::uint32_t id) noexcept {
    return id < static_cast<std::uint32_t>(kStringCount) ? kTable[id].str : kTable[StrID_NONE].str;
}

// The pointer carries no length; loops over it are bounded by kStringCount.
const TableString* stringTable() noexcept {
    return kTable;
}

}  // namespace doz
