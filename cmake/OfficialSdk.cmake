# A build of the effect against the host's official headers
# (-DDOZKEY_OFFICIAL_SDK=<the SDK's Headers folder>).
#
# DOZ_OFFICIAL_SDK_HEADERS are the headers src/host/host_api.h includes, as
# they lie in that folder. doz_check_official_sdk(DIR) stops the configure
# with an error naming the first of them DIR does not hold, so that a wrong
# folder is told at once rather than as a compile error in the middle of the
# build.
set(DOZ_OFFICIAL_SDK_HEADERS
    AE_Effect.h
    AE_EffectCB.h
    AE_EffectCBSuites.h
    AE_EffectPixelFormat.h
    AE_EffectSuites.h
    AE_GeneralPlug.h
    AE_Macros.h
    SP/SPBasic.h)

function(doz_check_official_sdk dir)
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "DOZKEY_OFFICIAL_SDK: ${dir} is not a folder; give the SDK's Headers folder")
  endif()
  foreach(header IN LISTS DOZ_OFFICIAL_SDK_HEADERS)
    if(NOT EXISTS "${dir}/${header}")
      message(FATAL_ERROR "DOZKEY_OFFICIAL_SDK: ${header} is not in ${dir}; give the SDK's Headers folder, "
                          "which holds ${DOZ_OFFICIAL_SDK_HEADERS}")
    endif()
  endforeach()
endfunction()
