// Basic types of the host's plug-in interface: scalar widths, handles and the
// opaque records that appear only behind pointers.
//
// Widths are fixed so that every record has the Win64 layout on every
// compiler: A_long is int32_t everywhere (never `long`, which is 64-bit on
// Linux), A_Boolean and PF_Boolean are one byte, SPBoolean is four.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- Scalars ---------------------------------------------------------------

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef short A_short;
typedef unsigned short A_u_short;
typedef char A_char;
typedef unsigned char A_u_char;
typedef unsigned char A_Boolean;  // 1 byte
typedef uint64_t A_u_longlong;
typedef uint64_t A_HandleSize;  // bytes of a handle's memory
typedef double A_FpLong;
typedef float A_FpShort;
typedef A_long A_Err;  // AEGP functions: 0 is success, see A_Err_*

typedef int32_t int32;
typedef int32 SPErr;      // basic suite: 0 is success
typedef int32 SPBoolean;  // 4 bytes, unlike A_Boolean and PF_Boolean

typedef A_char PF_Boolean;  // 1 byte
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_long PF_Fixed;     // 16.16 fixed point
typedef A_u_long PF_UFixed;  // unsigned 16.16 fixed point

// A_long aliases.
typedef A_long PF_Err;  // 0 is success, see PF_Err_*
typedef A_long PF_Cmd;  // PF_Cmd_*
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamValue;
typedef A_long PF_ParamType;     // PF_Param_*
typedef A_long PF_ParamFlags;    // PF_ParamFlag_*
typedef A_long PF_ParamUIFlags;  // PF_PUI_*
typedef A_long PF_ChangeFlags;
typedef A_long PF_OutFlags;   // PF_OutFlag_*
typedef A_long PF_OutFlags2;  // PF_OutFlag2_*
typedef A_long PF_InFlags;
typedef A_long PF_WorldFlags;     // PF_WorldFlag_*
typedef A_long PF_NewWorldFlags;  // PF_NewWorldFlag_*
typedef A_long PF_Quality;        // PF_Quality_*
typedef A_long PF_ModeFlags;
typedef A_long PF_Field;        // PF_Field_*
typedef A_long PF_ChannelMask;  // PF_ChannelMask_*
typedef A_long PF_GPU_Framework;
typedef A_long PF_PixelFormat;  // PF_PixelFormat_*
typedef A_long PF_Stage;        // PF_Stage_*
typedef A_long PF_TransferMode;
typedef PF_TransferMode PF_XferMode;
typedef A_long PF_KeyIndex;
typedef A_long PF_TimeDir;
typedef A_long PF_CallbackID;
typedef A_long PF_PlatDataID;
typedef A_long A_AppID;  // kAppID_*
typedef A_long AEGP_PluginID;
typedef A_long AEGP_InstalledEffectKey;
typedef A_long AEGP_EffectIndex;
typedef A_long AEGP_EffectFlags;
typedef A_long AEGP_StreamGroupingType;
typedef A_long AEGP_LayerStream;
typedef A_long AEGP_StreamType;
typedef A_long AEGP_StreamFlags;
typedef A_long AEGP_LayerIDVal;
typedef A_long AEGP_ObjectType;
typedef A_long AEGP_LayerFlags;
typedef A_long AEGP_MaskStream;
typedef A_long AEGP_KeyInterpolationMask;

// A_u_long aliases.
typedef A_u_long PF_FSliderFlags;
typedef A_u_long PF_KernelFlags;
typedef A_u_long AEGP_DynStreamFlags;  // AEGP_DynStreamFlag_*

// A_short aliases.
typedef A_short PF_Precision;          // PF_Precision_*
typedef A_short PF_ValueDisplayFlags;  // PF_ValueDisplayFlag_*
typedef A_short PF_SoundChannels;
typedef A_short PF_SoundFormat;
typedef A_short PF_SoundSampleSize;
typedef A_short AEGP_LTimeMode;  // AEGP_LTimeMode_*
typedef A_short AEGP_LayerQuality;

typedef short PF_RenderOutputFlags;  // PF_RenderOutputFlag_*

typedef A_FpLong AEGP_OneDVal;

// ---- Handles and references ------------------------------------------------

// Relocatable host memory: lock it to get an address (PF_HandleSuite1).
typedef void** PF_Handle;

// The effect_ref: identifies the effect instance in every callback. The
// record behind it belongs to the host and is never defined.
struct PF_ProgressInfo;
typedef struct PF_ProgressInfo* PF_ProgPtr;

// AEGP objects, each an opaque host handle.
typedef struct _AEGP_Layer** AEGP_LayerH;
typedef struct _AEGPp_Stream** AEGP_StreamRefH;
typedef struct _AEGP_Effect** AEGP_EffectRefH;
typedef struct _AEGP_Comp** AEGP_CompH;
typedef struct _AEGP_Item** AEGP_ItemH;
typedef struct _AEGP_Mask** AEGP_MaskRefH;
typedef struct _Up_OpaqueMem** AEGP_MemHandle;
typedef struct _AEGP_GlobalRefcon* AEGP_GlobalRefcon;

// ---- Types named only in slots the effect never calls ----------------------
//
// They appear only behind pointers, so they stay incomplete. The host's tag
// is known for PF_CustomUIInfo only; the others are given their typedef name
// as tag, which no layout depends on.

typedef struct _PF_CustomUIInfo PF_CustomUIInfo;
typedef struct PF_SampPB PF_SampPB;
typedef struct PF_CompositeMode PF_CompositeMode;
typedef struct PF_MaskWorld PF_MaskWorld;
typedef struct PF_FloatMatrix PF_FloatMatrix;
typedef struct PF_State PF_State;
typedef struct AEGP_ErrReportState AEGP_ErrReportState;
typedef struct A_Matrix4 A_Matrix4;
typedef struct A_FloatRect A_FloatRect;
typedef struct AEGP_LayerTransferMode AEGP_LayerTransferMode;

// Passed by value in such slots.
typedef struct _PF_LayerAudio* PF_LayerAudio;
typedef void* PF_SndSamplePtr;
// The interface calls this "a pointer type" without fixing its signature; a
// generic function pointer has the right size.
typedef void (*PF_CallbackFunc)(void);

// ---- Time ------------------------------------------------------------------

// A time of value / scale seconds.
typedef struct {
    A_long value;
    A_u_long scale;
} A_Time;

// A ratio num / den.
typedef struct {
    A_long num;
    A_u_long den;
} A_Ratio;
