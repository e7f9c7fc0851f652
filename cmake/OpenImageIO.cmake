# OpenImageIO (and Imath, whose half type its headers use), found through
# their pkg-config files. Debian 12's CMake package files of OpenImageIO name
# the library's command-line tools and OpenCV's include folder as parts of
# their targets, so configuring fails unless those unrelated packages are
# installed; the pkg-config files describe just the libraries.
# Defines the imported target doz::OpenImageIO once, for every folder.
if(NOT TARGET doz::OpenImageIO)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(DOZ_OIIO ${DOZ_OIIO_REQUIRED} IMPORTED_TARGET GLOBAL OpenImageIO Imath)
  if(DOZ_OIIO_FOUND)
    add_library(doz::OpenImageIO ALIAS PkgConfig::DOZ_OIIO)
  endif()
endif()
