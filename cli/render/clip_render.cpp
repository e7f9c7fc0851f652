#include "clip_render.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "clip_frames.h"
#include "clip_reader.h"
#include "clip_writer.h"
#include "effect.h"
#include "frame.h"
#include "frame_memory.h"
#include "frame_pool.h"
#include "image_io.h"
#include "output_file.h"
#include "param_values.h"
#include "plan.h"
#include "presets.h"
#include "progress.h"
#include "schedule.h"
#include "sequence.h"
#include "settings.h"
#include "stop_signals.h"
#include "text.h"

namespace dozkey {
namespace {

// Rows `field`, `field` + 2, ... of `frame` (RGBA, as clipFrameImage() makes it):
// one field of an interlaced frame, as an image of its own.
FileImage fieldOf(const FileImage& frame, int field) {
    const int height = (frame.spec.height - field + 1) / 2;
    FileImage half;
    half.spec = OIIO::ImageSpec(frame.spec.width, height, 4, frame.spec.format);
    half.type = frame.type;
    half.alphaChannel = 3;
    half.channels = 4;
    half.color = frame.color;
    const std::size_t row = std::size_t(frame.spec.width) * 4 * sampleBytes(frame.type);
    half.pixels.resize(row * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(half.pixels.data() + row * std::size_t(y),
                    frame.pixels.data() + row * std::size_t(2 * y + field), row);
    return half;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Refuses what does not fit a clip input, before anything is read.
void checkCommand(const RenderRequest& request, bool movie, bool sequence) {
    if (request.output.empty() && request.savePreset.empty())
        throw Failure(kExitUsage,
                      "--output is required: a clip (.mov, .mkv, .webm) or an image sequence "
                      "(keyed.####.exr), unless --save-preset is given");
    if (!request.sheet.empty())
        throw Failure(kExitUsage,
                      "--sheet takes an image input; key a frame of the clip written as an image");
    if (!sequence && !request.rate.empty())
        throw Failure(kExitUsage,
                      "--rate takes an image-sequence input written as a clip; a clip keeps its own");
    // Without an output only the preset is saved; what follows checks outputs.
    if (request.output.empty()) return;
    if (!movie) {
        if (!parseFramePattern(request.output.string()))
            throw Failure(kExitUsage, cat("the input ", inQuotes(request.input),
                                          " is a clip; write a clip (.mov, .mkv, .webm) or an image sequence "
                                          "with a frame number (keyed.####.exr), not ",
                                          inQuotes(request.output)));
        if (!outputFormatFor(request.output))
            throw Failure(kExitUsage, cat("cannot write ", inQuotes(request.output),
                                          ": the output must be a clip (.mov, .mkv, .webm) or end in .png, "
                                          ".tif, .tiff or .exr"));
        if (!request.codec.empty())
            throw Failure(kExitUsage, "--codec takes a clip output (.mov, .mkv, .webm)");
        if (request.separateFields)
            throw Failure(kExitUsage, "--fields separate keys a clip into a clip (.mov, .mkv, .webm)");
        if (request.dropAudio)
            throw Failure(kExitUsage,
                          "--audio drop takes a clip output (.mov, .mkv, .webm); an image sequence holds no "
                          "audio");
        return;
    }
    if (!request.chunk.empty())
        throw Failure(
            kExitUsage,
            "--chunk writes image sequences (-o keyed.####.png): a clip is made in one "
            "final step from the keyed frames (dozkey render keyed.####.png -o keyed.mov --rate R)");
    if (sequence && !request.frames.empty())
        throw Failure(kExitUsage,
                      "an image sequence is written as a clip whole: every frame on disk, without "
                      "--frames");
    if (!request.region.empty() || request.downsample != 1)
        throw Failure(kExitUsage,
                      "--region and --resolution write images: give an image sequence output "
                      "(keyed.####.png)");
    if (request.skipExisting) throw Failure(kExitUsage, "--skip-existing takes image-sequence outputs");
}

// A keyed frame on its way to the writer.
struct Keyed {
    int index = 0;        // the frame's, in the clip
    bool exists = false;  // not keyed: its output exists (--skip-existing)
    std::optional<FailureReport> failure;
    std::vector<unsigned char> pixels;     // clip outputs: RGBA of the frame's type, to encode
    std::unique_ptr<ClipPicture> picture;  // or in the encoder's pixels, to encode beside the keying
    std::shared_ptr<AVPacket> packet;      // and encoded (ClipFrameEncoder)
    double encoding = 0;                   // seconds its encoding thread spent on it
    std::int64_t pts = 0, duration = 0;
    std::vector<std::shared_ptr<AVPacket>> others;
    std::string warnings, note;
};

}  // namespace

ExitCode renderClip(const RenderRequest& request, std::ostream& log) {
    const bool movie = isClipOutputPath(request.output);
    const bool sequence = !isClipPath(request.input);  // an image sequence made into a clip
    checkCommand(request, movie, sequence);
    const ClipCodec codec = movie ? clipCodecFor(request.output, request.codec) : ClipCodec::ProRes4444;
    const std::optional<FramePattern> pattern =
        movie ? std::nullopt : parseFramePattern(request.output.string());
    const std::optional<OutputFormat> format = movie ? std::nullopt : outputFormatFor(request.output);
    const ClipColorOverride color = colorOverrideNamed(request.inputMatrix, request.inputRange);
    const int threads = runThreads(request);

    ClipReader reader(request.input, color, threads, request.rate);
    // Fields keyed apart of progressive frames are halves of one picture
    // keyed at half its height: worse, never better.
    if (request.separateFields && reader.progressive())
        throw Failure(
            kExitUsage,
            cat("--fields separate keys the fields of an interlaced clip apart; ", inQuotes(request.input),
                " is progressive (its frames are whole pictures): key it without --fields separate"));
    const int count = reader.frameCount();
    if (count == 0)
        throw Failure(kExitInput, cat("cannot read ", inQuotes(request.input), ": it holds no frames"));
    const FrameRange range =
        request.frames.empty() ? FrameRange{0, count - 1} : parseFrameRange(request.frames);
    if (range.last >= count)
        throw Failure(kExitUsage,
                      cat(inQuotes(request.input), " has ", std::to_string(count), " frames, 0 to ",
                          std::to_string(count - 1), "; --frames ", request.frames, " goes beyond"));
    const FrameRange run = request.chunk.empty() ? range : chunkOf(range, parseChunk(request.chunk));

    // What the run writes, checked against what it reads and against
    // itself before anything is written.
    std::vector<std::filesystem::path> outputs;
    if (movie) {
        outputs.push_back(request.output);
    } else if (pattern) {
        for (int f = run.first; f <= run.last; ++f) outputs.emplace_back(pattern->path(f));
    }
    {
        std::vector<std::filesystem::path> inputs;
        if (const std::optional<FramePattern> frames = parseFramePattern(request.input.string());
            sequence && frames)
            for (const int f : discoverFrames(*frames, request.input.native(), false))
                inputs.emplace_back(frames->path(f));
        else
            inputs.push_back(request.input);
        refuseOverwrites(runFiles(request, inputs, outputs));
    }
    // --skip-existing: the frames whose outputs exist are decoded (a clip is
    // read in order) but neither keyed nor written.
    std::set<int> existing;
    if (request.skipExisting && pattern) {
        std::error_code ec;
        for (int f = run.first; f <= run.last; ++f)
            if (std::filesystem::exists(pattern->path(f), ec)) existing.insert(f);
    }

    // The settings, picks read from the first frame of the range.
    std::unique_ptr<hostsim::Host> host = openEffect(request.modulePath, renderHostOptions());
    const auto pickFrame = [&]() {
        ClipReader picks(request.input, color, 1, request.rate);
        ClipFrame frame;
        while (picks.next(frame, range.first))
            if (frame.index == range.first) return clipFrameImage(frame, picks.width(), picks.height());
        throw Failure(kExitInput, cat("cannot read frame ", std::to_string(range.first), " of ",
                                      inQuotes(request.input)));
    };
    const std::vector<std::string> settings =
        gatherSettings(request.presets, request.params, pickFrame, *host, request.alphaIn);
    const std::vector<std::string> settingNotesText =
        request.quiet ? std::vector<std::string>{} : settingNotes(*host, settings);
    if (!request.savePreset.empty()) savePreset(request.savePreset, *host, settings);
    if (request.output.empty()) {
        // As for an image: the preset saved, nothing rendered, the notes said.
        for (const std::string& note : settingNotesText) log << "dozkey: note: " << note << "\n";
        return kExitOk;
    }

    if (!outputs.empty()) makeFolderFor(outputs.front());
    removeStaleTemporaries(outputs);
    if (run.count() == 0) {
        if (!request.quiet)
            log << "dozkey: chunk " << request.chunk << " of frames " << range.first << "-" << range.last
                << " holds no frames; nothing to render\n";
        return kExitOk;
    }
    const int skipped = int(existing.size());
    if (skipped == run.count()) {
        if (!request.quiet)
            log << "dozkey: nothing to render: "
                << (skipped == 1 ? "the output of its 1 frame exists"
                                 : cat("the outputs of all ", std::to_string(skipped), " frames exist"))
                << " (--skip-existing)\n";
        return kExitOk;
    }

    const int total = run.count() - skipped;  // frames keyed
    const int depth = request.depth != 0 ? request.depth : defaultDepth(reader.type());
    const std::uint64_t frameBytes = frameBytesOn(*host, settings, reader.width(), reader.height(), depth) +
                                     clipFrameExtraBytes(reader.width(), reader.height(), depth);
    // Beside the keying threads, the decoder's and the encoders' (as many).
    std::vector<Worker> workers =
        openWorkers(request, std::move(host), settings, threads, total, frameBytes, log, 2 * threads);
    const std::size_t inFlight = workers.size();

    std::optional<ClipWriter> writer;
    if (movie) {
        ClipWriteSetup setup;
        setup.output = request.output;
        setup.codec = codec;
        setup.type = reader.type();
        setup.firstFrame = run.first;
        setup.wholeClip = run.first == 0 && run.last == count - 1;
        setup.frames = total;
        setup.threads = threads;
        setup.matte = request.matte;
        setup.fieldsApart = request.separateFields;
        setup.dropAudio = request.dropAudio;
        writer.emplace(setup, reader);
    }
    // Intra-only codecs are encoded in the pool's second stage, on threads
    // of their own beside the keying threads, as many and an encoder each,
    // so that keying the next frames never waits for an encoder (which
    // takes most of a frame's time) and the writer only writes packets in
    // frame order. The others are encoded in the writer, on `threads`
    // threads of the encoder's own where it takes them (FFV1, VP9).
    std::vector<std::unique_ptr<ClipFrameEncoder>> encoders;
    // A keying thread's keyed frame on its way into a picture.
    std::vector<std::vector<unsigned char>> rgba(inFlight);
    if (writer && writer->encodesInParallel())
        for (std::size_t i = 0; i < inFlight; ++i)
            encoders.push_back(std::make_unique<ClipFrameEncoder>(*writer));
    const Alpha clipColor = request.clipAlpha.value_or(request.alphaOut.value_or(Alpha::Straight));
    const int width = reader.width(), height = reader.height();

    // Frame-sized pixel buffers, used again: each new one (8 MB a 1080p
    // frame) would be cleared and mapped in page by page.
    std::mutex spareMutex;
    std::vector<std::vector<unsigned char>> spare;
    const auto takeSpare = [&]() {
        const std::lock_guard<std::mutex> lock(spareMutex);
        std::vector<unsigned char> buffer;
        if (!spare.empty()) buffer = std::move(spare.back()), spare.pop_back();
        return buffer;
    };
    const auto giveBack = [&](std::vector<unsigned char>&& buffer) {
        const std::lock_guard<std::mutex> lock(spareMutex);
        spare.push_back(std::move(buffer));
    };
    std::vector<std::unique_ptr<ClipPicture>> sparePictures;  // the same, in the encoder's pixels
    const auto takePicture = [&]() {
        {
            const std::lock_guard<std::mutex> lock(spareMutex);
            if (!sparePictures.empty()) {
                std::unique_ptr<ClipPicture> picture = std::move(sparePictures.back());
                sparePictures.pop_back();
                return picture;
            }
        }
        return std::make_unique<ClipPicture>(*writer);
    };

    // Decoding, in frame order under the pool's lock for taking: the frames
    // of the run, the other streams' packets of the frames before it
    // carried onto its first, and of the whole clip the tail read to its end.
    int lastDecoded = run.first - 1;
    bool decodingDone = false;
    std::optional<FailureReport> decodeFailure;
    std::vector<std::shared_ptr<AVPacket>> carried, tail;
    double decoding = 0;
    const auto take = [&](int, std::size_t) -> std::optional<ClipFrame> {
        if (decodingDone || stopSignal() != 0) return std::nullopt;
        try {
            for (;;) {
                ClipFrame frame;
                frame.pixels = takeSpare();
                const auto start = std::chrono::steady_clock::now();
                const bool got = reader.next(frame, run.first);
                decoding += secondsSince(start);
                // Only a clip output writes the other streams' packets: of
                // an image-sequence output they are let go as read, never
                // carried (a long clip's PCM audio before a chunk's first
                // frame is gigabytes).
                if (!movie) frame.others.clear();
                if (!got || frame.index < run.first) {
                    for (auto& p : frame.others) carried.push_back(std::move(p));
                    if (!got) break;
                    continue;
                }
                frame.others.insert(frame.others.begin(), carried.begin(), carried.end());
                carried.clear();
                lastDecoded = frame.index;
                if (frame.index == run.last) {
                    decodingDone = true;
                    // Of the whole clip, read to its end: the audio after
                    // the last frame, and a file cut short is found.
                    if (run.last == count - 1) {
                        ClipFrame extra;
                        while (reader.next(extra, INT_MAX)) {
                            if (movie)
                                for (auto& p : extra.others) carried.push_back(std::move(p));
                        }
                        if (movie)
                            for (auto& p : reader.takeOthers()) carried.push_back(std::move(p));
                        tail = std::move(carried);
                    }
                }
                return frame;
            }
        } catch (...) {
            decodeFailure = reportOf(std::current_exception());
        }
        decodingDone = true;
        return std::nullopt;
    };

    const auto work = [&](int thread, std::size_t, ClipFrame&& frame) {
        Keyed result;
        result.index = frame.index;
        result.pts = frame.pts;
        result.duration = frame.duration;
        result.others = std::move(frame.others);
        if (existing.contains(frame.index)) {
            // Passed over by the writer.
            result.exists = true;
            giveBack(std::move(frame.pixels));
            return result;
        }
        const std::size_t t = std::size_t(thread);
        try {
            FileImage image = clipFrameImage(frame, width, height);
            const FrameJob job{
                frame.index, request.input,
                movie ? std::filesystem::path() : std::filesystem::path(pattern->path(frame.index)), false};
            std::ostringstream warnings;
            ResultSink sink;
            // The keyed frame's RGBA, where the encoding takes it from.
            const auto keyedPixels = [&]() -> std::vector<unsigned char>& {
                std::vector<unsigned char>& pixels = encoders.empty() ? result.pixels : rgba[t];
                if (encoders.empty()) pixels = takeSpare();
                pixels.resize(std::size_t(width) * std::size_t(height) * 4 * sampleBytes(reader.type()));
                return pixels;
            };
            const auto handOn = [&](const std::vector<unsigned char>& pixels) {
                if (!encoders.empty()) {
                    result.picture = takePicture();
                    result.picture->convert(pixels.data());
                }
            };
            if (movie)
                sink = [&](const HostImage& image2, Alpha) {
                    std::vector<unsigned char>& pixels = keyedPixels();
                    hostToFile(image2, reader.type(), pixels.data(), clipColor);
                    handOn(pixels);
                };
            if (movie && request.separateFields) {
                // Each field keyed as a picture of its own, then woven back.
                std::vector<unsigned char>& pixels = keyedPixels();
                const std::size_t row = std::size_t(width) * 4 * sampleBytes(reader.type());
                for (int field = 0; field < std::min(2, height); ++field) {
                    const FileImage half = fieldOf(image, field);
                    const ResultSink weave = [&](const HostImage& keyed, Alpha) {
                        std::vector<unsigned char> rows(row * std::size_t(keyed.height));
                        hostToFile(keyed, reader.type(), rows.data(), clipColor);
                        for (int y = 0; y < keyed.height; ++y)
                            std::memcpy(pixels.data() + row * std::size_t(2 * y + field),
                                        rows.data() + row * std::size_t(y), row);
                    };
                    renderImage(workers[t], request, job, half, format, warnings, result.note, weave);
                }
                handOn(pixels);
            } else {
                renderImage(workers[t], request, job, image, format, warnings, result.note, sink);
            }
            giveBack(std::move(image.pixels));
            result.warnings = warnings.str();
        } catch (...) {
            result.failure = reportOf(std::current_exception());
        }
        return result;
    };

    // The second stage: a keyed frame's picture into a packet, on the
    // stage's thread's own encoder.
    const auto encode = [&](int thread, std::size_t, Keyed&& frame) {
        if (!frame.picture) return std::move(frame);  // passed over, or failed
        try {
            const auto start = std::chrono::steady_clock::now();
            frame.packet = encoders[std::size_t(thread)]->encode(*frame.picture, frame.pts, frame.duration);
            frame.encoding = secondsSince(start);
            const std::lock_guard<std::mutex> lock(spareMutex);
            sparePictures.push_back(std::move(frame.picture));
        } catch (...) {
            frame.failure = reportOf(std::current_exception());
        }
        return std::move(frame);
    };

    // Frames are shown by the numbers users know them by: a sequence's files'.
    const int shownFrom = reader.firstNumber();
    Progress progress(log, total, request.terminal, request.quiet);
    std::optional<FailureReport> failure;
    int failedFrame = -1, written = 0;
    double encoding = 0;
    bool noted = false;
    // The writer's side, in frame order.
    const auto deliver = [&](std::size_t, Keyed&& frame) {
        if (!frame.warnings.empty()) {
            std::string text = frame.warnings;
            if (text.back() == '\n') text.pop_back();
            progress.message(text);
        }
        if (!frame.note.empty() && !noted) {
            progress.message(
                cat("dozkey: note: ", frame.note, " (the same for other frames is not repeated)"));
            noted = true;
        }
        if (frame.exists) return true;
        if (frame.failure) {
            failure = frame.failure;
            failedFrame = frame.index;
            return false;
        }
        if (writer) {
            const auto start = std::chrono::steady_clock::now();
            if (frame.packet)
                writer->writeEncoded(*frame.packet, frame.others);
            else
                writer->write(frame.pixels.data(), frame.pts, frame.duration, frame.others);
            if (!frame.pixels.empty()) giveBack(std::move(frame.pixels));
            encoding += secondsSince(start) + frame.encoding;
        }
        ++written;
        progress.frameDone(shownFrom + frame.index);
        return stopSignal() == 0;
    };
    // No frame is decoded before every thread of the run is started: one
    // the system will not start ends the run with nothing read or written.
    try {
        FramePoolSetup setup;
        setup.threads = int(inFlight);
        setup.finishers = int(encoders.size());
        setup.inFlight = 2 * inFlight + 2;
        setup.delivery = Delivery::InOrder;
        FramePool<ClipFrame, Keyed> pool(std::move(setup));
        if (encoders.empty())
            pool.run(take, work, deliver);
        else
            pool.run(take, work, encode, deliver);
    } catch (...) {
        failure = reportOf(std::current_exception());
    }
    progress.finish();

    if (const int signal = stopSignal(); signal != 0) {
        log << "dozkey: stopped by " << signalName(signal) << ": " << written << " of " << total
            << " frames rendered" << (movie ? "; the clip was not written" : "") << "\n";
        return ExitCode(128 + signal);
    }
    if (failure && failedFrame >= 0)
        throw Failure(failure->code,
                      cat("frame ", std::to_string(shownFrom + failedFrame), ": ", failure->message));
    if (failure) throw Failure(failure->code, failure->message);
    if (decodeFailure) throw Failure(decodeFailure->code, decodeFailure->message);
    if (written < total)
        throw Failure(kExitInput, cat("cannot read ", inQuotes(request.input), " at frame ",
                                      std::to_string(lastDecoded + 1), ": the clip ends there"));
    if (writer) {
        const auto start = std::chrono::steady_clock::now();
        writer->writeOthers(tail);
        writer->finish();
        encoding += secondsSince(start);
    }

    if (!request.quiet) {
        log << renderedText(total, progress.seconds())
            << (movie ? cat(" into ", inQuotes(request.output), " (", clipCodecName(codec), ")") : "")
            << skippedText(skipped) << "\n";
        if (!reader.note().empty()) log << "dozkey: note: " << reader.note() << "\n";
        if (writer)
            for (const std::string& note : writer->notes()) log << "dozkey: note: " << note << "\n";
        for (const std::string& note : settingNotesText) log << "dozkey: note: " << note << "\n";
    }
    if (const std::string vfr = reader.variableRateWarning(); !vfr.empty())
        log << "dozkey: warning: " << vfr << "\n";
    if (request.timings) {
        double keying = 0, converting = 0;
        for (const Worker& w : workers) keying += w.rendering, converting += w.writing;
        const double all = std::max(decoding + keying + converting + encoding, 1e-9);
        char text[240];
        std::snprintf(text, sizeof text,
                      "dozkey: per frame: decoding %.1f ms (%.0f%%), keying %.1f ms (%.0f%%), converting%s "
                      "%.1f ms (%.0f%%), encoding %.1f ms (%.0f%%)\n",
                      1000 * decoding / total, 100 * decoding / all, 1000 * keying / total,
                      100 * keying / all, movie ? "" : " and writing", 1000 * converting / total,
                      100 * converting / all, 1000 * encoding / total, 100 * encoding / all);
        log << text;
    }
    return kExitOk;
}

}  // namespace dozkey
