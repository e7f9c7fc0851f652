// The table of user-visible texts. Every text the effect shows (about text,
// parameter names, popup choices, checkbox texts) is read from it by id.
#pragma once

#include <cstdint>

namespace doz {

enum StringId : std::uint32_t {
    StrID_NONE = 0,
    StrID_Name,               // "Doz Color Key"
    StrID_Description,        // about text body, with its notice line
    StrID_ColorKeep,          // "Color Keep"
    StrID_EdgeThin,           // "Edge Thin"
    StrID_EdgeThinAmount,     // "Amount"
    StrID_EdgeThinDistance,   // "Distance Type"
    StrID_EdgeThinChoices,    // "Box|Approximate|Euclidean"
    StrID_NumColors,          // "Number of Colors"
    StrID_Premultiplied,      // "Premultiplied Color"
    StrID_ColorSpace,         // "Color Space"
    StrID_ColorSpaceChoices,  // "RGB|HSV|Lab76|Lab94|YUV|YCrCb"
    StrID_Precision,          // "Force Lower Precision"
    StrID_PrecisionChoices,   // "Full|16bit|8bit"
    StrID_PerColor,           // "Per Color"
    StrID_PerComponent,       // "Per Component"
    StrID_Color,              // "Color"
    StrID_Threshold,          // "Threshold"
    StrID_Threshold1,         // "Threshold(R,H,L,Y,Y)"
    StrID_Threshold2,         // "Threshold(G,S,a,U,Cr)"
    StrID_Threshold3,         // "Threshold(B,V,b,V,Cb)"
    StrID_EdgeBlur,           // "Edge Blur"
    StrID_EdgeBlurAmount,     // "Amount"
    StrID_EdgeBlurDistance,   // "Distance Type"
    StrID_EdgeBlurChoices,    // "Box|Approximate|Euclidean"
    StrID_Direction,          // "Direction"
    StrID_DirectionChoices,   // "Inside|Around|Outside"
    StrID_ThresholdGroup,     // "Threshold Parameters"
    StrID_UseColor,           // "Use Color"
    StrID_UseReplaceColor,    // "Use Replace Color"
    StrID_EnableColor,        // "Enable Color" (not shown anywhere)
    StrID_ReplaceColor,       // "Replace Color"
    StrID_EnableReplace,      // "Enable Replace"
    StrID_NUMTYPES
};

// One entry of the table: an id and a fixed text field.
struct TableString {
    std::uint32_t index;
    char str[256];
};

inline constexpr int kStringCount = StrID_NUMTYPES;

// The text of entry `id`; the empty text for an id outside the table.
const char* uiString(std::uint32_t id) noexcept;

// The whole table, in id order (for tests and tools).
const TableString* stringTable() noexcept;

}  // namespace doz
