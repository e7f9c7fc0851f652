// The doors through which a user's bytes reach dozkey and the effect, each as
// a function that takes any bytes, passes them through the door as dozkey
// does, and checks what came out. Each returns "" when the input was handled
// as it should be (refused with a Failure, or accepted and then processed
// cleanly), else a one-line account of the fault. A crash, a leak or an
// out-of-bounds access is left to the sanitizers of the build.
//
// The doors keep one simulated host with the module loaded, made at their
// first use, and set back what an input changed, so an input gives the same
// result whatever ran before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dozfuzz {

// An image file's bytes, read as `dozkey render` reads its input (the file's
// extension from its magic number: PNG, TIFF, OpenEXR, else none, which makes
// the image library try every reader), then, when the file is accepted, a
// small key of it through the simulated host. A refusal must be a Failure
// saying the input cannot be read or the request cannot be honoured; the key
// must leave nothing outstanding and breach nothing.
std::string imageDoor(const std::uint8_t* data, std::size_t size);

// The text doors: the first byte chooses one ('p' a --param setting, 'j' a
// preset's JSON, 'f' a frame pattern, 'r' a frame range, 'c' --chunk, 'g'
// --region, 'k' a pick point; any other byte one of these by its value), the rest is the
// text. Each either refuses with a Failure or gives a result that keeps the
// door's promises (a chunk inside its range, a region inside the data window,
// a parameter set on the host within its range).
std::string textDoor(const std::uint8_t* data, std::size_t size);

// The effect under settings a host can deliver: the bytes choose the render
// (depth, preview resolution, the older render command, world shapes, a
// region), any number of parameter values (each inside its control's range,
// any popup choice, any colour in 8 bits or floats) and a small world's
// pixels. The frame is rendered twice on the tests' strict host: no error,
// no breach, nothing outstanding, and the same bytes both times.
std::string effectDoor(const std::uint8_t* data, std::size_t size);

// `dozkey studio`'s requests, answered by its server from memory (no
// socket) on a 12 x 8 picture: a first byte with its top bit set makes the
// rest a connection's bytes as they are (up to three requests, one where
// "HEAD" appears), else the
// first three bytes choose the method, the path, the token (right, wrong or
// none), Host, Origin, cookie, how the body is sent (by length, cut short,
// chunked, over the size limit, after 100-continue) and the rest is the body;
// "$T", "$H" and "$P" in it stand for the token, the Host and the port.
// Every answer must be one the studio gives, whole and well formed (JSON
// errors, an image as large as its headers say), and no render may leave
// anything outstanding on the host or breach its rules.
std::string studioDoor(const std::uint8_t* data, std::size_t size);

// A clip file: the first byte chooses the extension (one of those dozkey
// takes as clips), the second the colour override (matrix, range) and
// whether the first frame is skipped unconverted, the rest is the file. It
// is opened with the clip reader, which must refuse it with a Failure or
// give its size and frame count and, for a small frame, up to four frames
// of exactly that size.
std::string clipDoor(const std::uint8_t* data, std::size_t size);

}  // namespace dozfuzz
