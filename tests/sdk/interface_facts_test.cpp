// Facts of the host interface that the generated table assertions cannot
// express:
// - the widths behind the aliases: a member declared A_long passes the
//   table's type check whatever A_long is, so a `long` or `bool` slipped in
//   here would only show as a different layout on one platform;
// - typedef and struct-tag identities that the host's spellings
//   (`struct _PF_UtilCallbacks *`) rely on;
// - the members inside the anonymous unions, whose type the table gives as `-`;
// - the packed-version and four-character-code encodings, checked against
//   the interface's worked examples rather than against our own formula.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "host_interface.h"

namespace {

template <typename Expected, typename... Aliases>
constexpr bool kAllAre = (std::is_same_v<Aliases, Expected> && ...);

// ---- Widths and signedness -------------------------------------------------

static_assert(kAllAre<int32_t, A_long, A_Err, int32, SPErr, SPBoolean, PF_Fixed>);
static_assert(kAllAre<uint32_t, A_u_long, PF_UFixed>);
static_assert(kAllAre<short, A_short, PF_RenderOutputFlags>);
static_assert(kAllAre<unsigned short, A_u_short>);
static_assert(kAllAre<char, A_char, PF_Boolean>);  // PF_Boolean: 1 byte, plain char
static_assert(kAllAre<unsigned char, A_u_char, A_Boolean>);
static_assert(kAllAre<uint64_t, A_u_longlong, A_HandleSize>);
static_assert(kAllAre<double, A_FpLong, PF_FpLong, AEGP_OneDVal>);
static_assert(kAllAre<float, A_FpShort, PF_FpShort>);

static_assert(
    kAllAre<int32_t, PF_Err, PF_Cmd, PF_ParamIndex, PF_ParamValue, PF_ParamType, PF_ParamFlags,
            PF_ParamUIFlags, PF_ChangeFlags, PF_OutFlags, PF_OutFlags2, PF_InFlags, PF_WorldFlags,
            PF_NewWorldFlags, PF_Quality, PF_ModeFlags, PF_Field, PF_ChannelMask, PF_GPU_Framework,
            PF_PixelFormat, PF_Stage, PF_XferMode, PF_TransferMode, PF_KeyIndex, PF_TimeDir, PF_CallbackID,
            PF_PlatDataID, A_AppID, AEGP_PluginID, AEGP_InstalledEffectKey, AEGP_EffectIndex,
            AEGP_EffectFlags, AEGP_StreamGroupingType, AEGP_LayerStream, AEGP_StreamType, AEGP_StreamFlags,
            AEGP_LayerIDVal, AEGP_ObjectType, AEGP_LayerFlags, AEGP_MaskStream, AEGP_KeyInterpolationMask>);
static_assert(kAllAre<uint32_t, PF_FSliderFlags, PF_KernelFlags, AEGP_DynStreamFlags>);
static_assert(kAllAre<short, PF_Precision, PF_ValueDisplayFlags, PF_SoundChannels, PF_SoundFormat,
                      PF_SoundSampleSize, AEGP_LTimeMode, AEGP_LayerQuality>);

// ---- Pointer and typedef identities ----------------------------------------

static_assert(std::is_same_v<PF_Handle, void**>);
static_assert(std::is_same_v<PF_ProgPtr, PF_ProgressInfo*>);
static_assert(std::is_same_v<PF_PixelPtr, PF_Pixel*>);
static_assert(kAllAre<PF_LayerDef, PF_EffectWorld, struct PF_LayerDef>);
static_assert(kAllAre<PF_Pixel, PF_Pixel8, PF_UnionablePixel>);
static_assert(std::is_same_v<PF_Pixel32, PF_PixelFloat>);
static_assert(kAllAre<PF_LRect, PF_Rect, PF_UnionableRect>);
static_assert(std::is_same_v<PF_ParamDefPtr, PF_ParamDef*>);
static_assert(kAllAre<PF_ParamDef**, PF_ParamDefH, PF_ParamList>);
static_assert(std::is_same_v<PF_LayerAudio, struct _PF_LayerAudio*>);
static_assert(std::is_same_v<PF_SndSamplePtr, void*>);
static_assert(std::is_same_v<PF_CustomUIInfo, struct _PF_CustomUIInfo>);

static_assert(std::is_same_v<AEGP_LayerH, struct _AEGP_Layer**>);
static_assert(std::is_same_v<AEGP_StreamRefH, struct _AEGPp_Stream**>);
static_assert(std::is_same_v<AEGP_EffectRefH, struct _AEGP_Effect**>);
static_assert(std::is_same_v<AEGP_CompH, struct _AEGP_Comp**>);
static_assert(std::is_same_v<AEGP_ItemH, struct _AEGP_Item**>);
static_assert(std::is_same_v<AEGP_MaskRefH, struct _AEGP_Mask**>);
static_assert(std::is_same_v<AEGP_MemHandle, struct _Up_OpaqueMem**>);
static_assert(std::is_same_v<AEGP_GlobalRefcon, struct _AEGP_GlobalRefcon*>);

static_assert(std::is_same_v<PF_IteratePixel8Func, PF_Err (*)(void*, A_long, A_long, PF_Pixel*, PF_Pixel*)>);
static_assert(
    std::is_same_v<PF_IteratePixel16Func, PF_Err (*)(void*, A_long, A_long, PF_Pixel16*, PF_Pixel16*)>);
static_assert(std::is_same_v<PF_IteratePixelFloatFunc,
                             PF_Err (*)(void*, A_long, A_long, PF_PixelFloat*, PF_PixelFloat*)>);
static_assert(std::is_same_v<PF_DeletePreRenderDataFunc, void (*)(void*)>);

// The entry point as the module declares it has the type the host calls.
static_assert(std::is_same_v<PF_FilterProc, PF_Err (*)(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[],
                                                       PF_LayerDef*, void*)>);

// ---- Struct tags -----------------------------------------------------------
//
// Member types in the host's own spelling name these tags. Which names carry
// a tag at all, and that the others cannot be named by one, is checked
// against host-interface-tags.tsv by sdk_tag_shapes.

static_assert(std::is_same_v<struct _PF_UtilCallbacks, PF_UtilCallbacks>);
static_assert(std::is_same_v<struct PF_ANSICallbacksBlock, PF_ANSICallbacksBlock>);
static_assert(std::is_same_v<struct SPBasicSuite, SPBasicSuite>);
static_assert(std::is_same_v<struct PF_iterate16Suite1, PF_Iterate16Suite1>);
static_assert(std::is_same_v<struct PF_iterateFloatSuite1, PF_IterateFloatSuite1>);

// ---- Inside the anonymous unions -------------------------------------------

static_assert(offsetof(PF_ParamDef, uu.id) == 0 && offsetof(PF_ParamDef, uu.change_flags) == 0);
static_assert(sizeof(PF_ParamDef::uu) == 4);
static_assert(std::is_same_v<decltype(std::declval<PF_ParamDef&>().uu.id), A_long>);
static_assert(std::is_same_v<decltype(std::declval<PF_ParamDef&>().uu.change_flags), PF_ChangeFlags>);

// The name macros reach the members at the host's offsets.
static_assert(offsetof(PF_ParamDef, PF_DEF_NAME) == 16);
static_assert(offsetof(PF_CheckBoxDef, u.PF_DEF_NAMEPTR) == 8 && sizeof(PF_CheckBoxDef::u) == 8);
static_assert(std::is_same_v<decltype(std::declval<PF_CheckBoxDef&>().u.PF_DEF_NAMEPTR), const A_char*>);
static_assert(offsetof(PF_PopupDef, u.PF_DEF_NAMESPTR) == 8 && sizeof(PF_PopupDef::u) == 8);
static_assert(std::is_same_v<decltype(std::declval<PF_PopupDef&>().u.PF_DEF_NAMESPTR), const A_char*>);

// Text buffers are one longer than the longest text they hold.
static_assert(sizeof(PF_ParamDef::PF_DEF_NAME) == PF_MAX_EFFECT_PARAM_NAME_LEN + 1);
static_assert(sizeof(PF_OutData::name) == PF_MAX_EFFECT_NAME_LEN + 1);
static_assert(sizeof(PF_OutData::return_msg) == PF_MAX_EFFECT_MSG_LEN + 1);
static_assert(sizeof(PF_SliderDef::value_str) == PF_MAX_PARAM_VALUE_LEN + 1);

// ---- Packed versions -------------------------------------------------------

// The interface's worked examples.
static_assert(PF_VERSION(1, 0, 0, PF_Stage_DEVELOP, 0) == 0x80000);
static_assert(PF_VERSION(1, 2, 3, PF_Stage_RELEASE, 4) == 0x91E04);
static_assert(PF_VERSION(2, 3, 0, PF_Stage_DEVELOP, 0) == 0x118000);
static_assert(PF_VERSION(8, 0, 0, PF_Stage_DEVELOP, 0) == 0x4000000);
// Each field at its widest stays inside its bits: build 9 at 0, stage 2 at 9,
// bug-fix 4 at 11, sub-version 4 at 15, version 3 + 4 at 19 and 26.
static_assert(PF_VERSION(0, 0, 0, 0, 511) == 0x1FF);
static_assert(PF_VERSION(0, 0, 0, PF_Stage_RELEASE, 0) == 0x600);
static_assert(PF_VERSION(0, 0, 15, 0, 0) == 0x7800);
static_assert(PF_VERSION(0, 15, 0, 0, 0) == 0x78000);
static_assert(PF_VERSION(7, 0, 0, 0, 0) == 0x380000);
static_assert(PF_VERSION(127, 0, 0, 0, 0) == (0x3C000000 | 0x380000));

// ---- Four-character codes --------------------------------------------------

// A_AppID codes hold the first character in the most significant byte.
constexpr A_long valueCode(const char (&c)[5]) {
    return (A_long{c[0]} << 24) | (A_long{c[1]} << 16) | (A_long{c[2]} << 8) | A_long{c[3]};
}
static_assert(kAppID_AfterEffects == valueCode("FXTC"));

// Pixel formats hold the first character in the least significant byte, so
// that their bytes in little-endian memory spell the code.
TEST(SdkInterfaceFacts, PixelFormatBytesInMemorySpellTheirCode) {
    struct Case {
        A_long format;
        const char* code;
    };
    const Case cases[] = {
        {PF_PixelFormat_ARGB32, "argb"},
        {PF_PixelFormat_ARGB64, "ae16"},
        {PF_PixelFormat_ARGB128, "ae32"},
    };
    for (const Case& c : cases) {
        char bytes[4];
        std::memcpy(bytes, &c.format, sizeof bytes);
        EXPECT_EQ(std::string(bytes, 4), c.code);
    }
}

}  // namespace
