// Numeric constants of the host's plug-in interface: command numbers, error
// codes, flags, parameter types, limits and the packed version format.
// Suite names and versions are declared beside their suites.
#pragma once

#include "host_types.h"

// ---- Commands (PF_Cmd) -----------------------------------------------------
//
// The host sends one command at a time to the entry point. An effect handles
// the ones it needs and returns PF_Err_NONE for the rest.
enum {
    PF_Cmd_ABOUT = 0,         // fill out_data->return_msg with the about text
    PF_Cmd_GLOBAL_SETUP = 1,  // set my_version, out_flags, out_flags2
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,  // add_param for each parameter, set num_params
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,  // non-smart render: params[0]->u.ld into output
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_USER_CHANGED_PARAM = 13,  // extra is PF_UserChangedParamExtra *
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_EVENT = 15,
    PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
    PF_Cmd_COMPLETELY_GENERAL = 17,
    PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
    PF_Cmd_AUDIO_RENDER = 19,
    PF_Cmd_AUDIO_SETUP = 20,
    PF_Cmd_AUDIO_SETDOWN = 21,
    PF_Cmd_ARBITRARY_CALLBACK = 22,
    PF_Cmd_SMART_PRE_RENDER = 23,  // extra is PF_PreRenderExtra *
    PF_Cmd_SMART_RENDER = 24,      // extra is PF_SmartRenderExtra *
    PF_Cmd_RESERVED1 = 25,         // 25 to 27 and 30: private to the host
    PF_Cmd_RESERVED2 = 26,
    PF_Cmd_RESERVED3 = 27,
    PF_Cmd_GET_FLATTENED_SEQUENCE_DATA = 28,
    PF_Cmd_TRANSLATE_PARAMS_TO_PREFS = 29,
    PF_Cmd_RESERVED4 = 30,
    PF_Cmd_SMART_RENDER_GPU = 31,
    PF_Cmd_GPU_DEVICE_SETUP = 32,
    PF_Cmd_GPU_DEVICE_SETDOWN = 33,
    PF_Cmd_NUM_CMDS = 34  // a count, not a command
};

// ---- Error codes -----------------------------------------------------------

// PF_Err, returned by the entry point, callbacks and PF suites.
enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_FIRST_ERR = 512,
    PF_Err_INTERNAL_STRUCT_DAMAGED = PF_FIRST_ERR,
    PF_Err_INVALID_INDEX = 513,
    PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
    PF_Interrupt_CANCEL = 517,  // the user stopped the render
    PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518
};

// A_Err, returned by AEGP suite functions.
enum {
    A_Err_NONE = 0,
    A_Err_GENERIC = 1,
    A_Err_STRUCT = 2,
    A_Err_PARAMETER = 3,
    A_Err_ALLOC = 4,
    A_Err_WRONG_THREAD = 5,
    A_Err_CONST_PROJECT_MODIFICATION = 6,
    A_Err_MISSING_SUITE = 13
};

// ---- Flags -----------------------------------------------------------------

// PF_OutFlags: what the effect can do, set in out_data->out_flags at global
// setup; must equal the property list's eGLO.
enum {
    PF_OutFlag_NONE = 0,
    PF_OutFlag_USE_OUTPUT_EXTENT = 1 << 6,  // renders only output->extent_hint
    PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,  // handles 16-bit worlds
    PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1 << 26
};

// PF_OutFlags2, set in out_data->out_flags2; must equal eGL2.
enum {
    PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
    PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12  // handles float worlds (smart render only)
};

// PF_ParamFlags, in PF_ParamDef::flags.
enum {
    PF_ParamFlag_COLLAPSE_TWIRLY = 1 << 5,  // a group starts closed
    PF_ParamFlag_START_COLLAPSED = PF_ParamFlag_COLLAPSE_TWIRLY,
    PF_ParamFlag_SUPERVISE = 1 << 6  // a change sends PF_Cmd_USER_CHANGED_PARAM
};

// PF_ParamUIFlags, in PF_ParamDef::ui_flags.
enum {
    PF_PUI_NONE = 0,
    PF_PUI_DISABLED = 1 << 5  // control shown greyed out
};

// AEGP_DynStreamFlags, for AEGP_SetDynamicStreamFlag.
enum {
    AEGP_DynStreamFlag_HIDDEN = 1 << 1  // control not shown at all
};

// PF_NewWorldFlags, for utils->new_world.
enum {
    PF_NewWorldFlag_NONE = 0,
    PF_NewWorldFlag_CLEAR_PIXELS = 1,  // zero the pixels
    PF_NewWorldFlag_DEEP_PIXELS = 2    // 16-bit world; else 8-bit
};

// PF_WorldFlags, in PF_LayerDef::world_flags.
enum {
    PF_WorldFlag_DEEP = 1,  // 16-bit pixels
    PF_WorldFlag_WRITEABLE = 2
};

// PF_RenderOutputFlags, in PF_PreRenderOutput::flags.
enum { PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS = 1 };

// PF_PixelFormat: four-character codes whose bytes in memory, on this
// little-endian target, spell the code ("argb", "ae16", "ae32").
enum {
    PF_PixelFormat_ARGB32 = 0x62677261,  // 'argb': 8-bit PF_Pixel
    PF_PixelFormat_ARGB64 = 0x36316561,  // 'ae16': 16-bit PF_Pixel16
    PF_PixelFormat_ARGB128 = 0x32336561  // 'ae32': float PF_PixelFloat
};

// PF_ChannelMask, in PF_RenderRequest::channel_mask.
enum {
    PF_ChannelMask_ALPHA = 1,
    PF_ChannelMask_RED = 2,
    PF_ChannelMask_GREEN = 4,
    PF_ChannelMask_BLUE = 8,
    PF_ChannelMask_ARGB = 15
};

// PF_Field.
enum { PF_Field_FRAME = 0, PF_Field_UPPER = 1, PF_Field_LOWER = 2 };

// PF_Quality.
enum { PF_Quality_LO = 0, PF_Quality_HI = 1 };

// PF_Precision: digits shown by a float slider.
enum {
    PF_Precision_INTEGER = 0,
    PF_Precision_TENTHS = 1,
    PF_Precision_HUNDREDTHS = 2,
    PF_Precision_THOUSANDTHS = 3
};

// PF_ValueDisplayFlags: unit shown by a float slider.
enum { PF_ValueDisplayFlag_NONE = 0, PF_ValueDisplayFlag_PERCENT = 1, PF_ValueDisplayFlag_PIXEL = 2 };

// AEGP_LTimeMode: whether an AEGP time is in layer or composition time.
enum { AEGP_LTimeMode_LayerTime = 0, AEGP_LTimeMode_CompTime = 1 };

// ---- Parameter types (PF_ParamType) and their PF_ParamDefUnion member ------
enum {
    PF_Param_LAYER = 0,          // u.ld
    PF_Param_SLIDER = 1,         // u.sd
    PF_Param_CHECKBOX = 4,       // u.bd
    PF_Param_COLOR = 5,          // u.cd
    PF_Param_POPUP = 7,          // u.pd
    PF_Param_FLOAT_SLIDER = 10,  // u.fs_d
    PF_Param_GROUP_START = 13,   // no data
    PF_Param_GROUP_END = 14      // no data
};

// ---- Limits ----------------------------------------------------------------
enum {
    PF_MAX_CHAN8 = 255,    // full 8-bit channel
    PF_MAX_CHAN16 = 32768  // full 16-bit channel (not 65535)
};

// Longest texts, without the terminating zero; buffers are one larger.
enum {
    PF_MAX_EFFECT_NAME_LEN = 31,
    PF_MAX_EFFECT_PARAM_NAME_LEN = 31,
    PF_MAX_PARAM_VALUE_LEN = 31,
    PF_MAX_EFFECT_MSG_LEN = 255
};

// A_AppID: four-character code, first character in the most significant byte.
enum {
    kAppID_AfterEffects = 0x46585443  // 'FXTC'
};

// ---- Versions --------------------------------------------------------------

// PF_Stage: release stage of a packed version.
enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };

// Bit positions of a packed version: build 9 bits at 0, stage 2 bits at 9,
// bug-fix 4 bits at 11, sub-version 4 bits at 15, the low 3 bits of the
// version at 19 and the version's bits 3 to 6 at 26.
enum {
    PF_Vers_BUILD_SHIFT = 0,
    PF_Vers_STAGE_SHIFT = 9,
    PF_Vers_BUGFIX_SHIFT = 11,
    PF_Vers_SUBVERS_SHIFT = 15,
    PF_Vers_VERS_SHIFT = 19,
    PF_Vers_VERS_HIGH_SHIFT = 26
};

// The packed version of out_data->my_version and the property list's eVER.
// Example: PF_VERSION(1, 2, 3, PF_Stage_RELEASE, 4) == 0x91E04.
#define PF_VERSION(vers, subvers, bugvers, stage, build)                                         \
    (((((vers) >> 3) & 0xF) << PF_Vers_VERS_HIGH_SHIFT) | (((vers)&0x7) << PF_Vers_VERS_SHIFT) | \
     (((subvers)&0xF) << PF_Vers_SUBVERS_SHIFT) | (((bugvers)&0xF) << PF_Vers_BUGFIX_SHIFT) |    \
     (((stage)&0x3) << PF_Vers_STAGE_SHIFT) | (((build)&0x1FF) << PF_Vers_BUILD_SHIFT))

// Newest interface version these declarations describe (major, minor); a
// host reports its own in in_data->version.
enum { PF_AE_PLUG_IN_VERSION = 13, PF_AE_PLUG_IN_SUBVERS = 29 };
