/*
 * Parses the headers of a 64-bit Windows image and then follows its data directories to fill one
 * Image. The section table is loaded first, because the export, import and resource walks turn
 * addresses into file offsets by searching it. Parser writes straight into the Image that
 * readImage returns, while Reader does the byte access for both. Failures surface as exceptions,
 * so a caller gets a finished Image or none.
 */
#include "windows/pe_image.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace doz::pe {
namespace {

constexpr std::uint32_t kExecuteFlag = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr int kMaxResourceDepth = 3;                // type, name, language

// Keeps a reference, not a copy, so the byte vector must outlive the Reader. The other accessors
// all go through bytes(), which holds the one range check.
class Reader {
public:
    explicit Reader(const std::vector<unsigned char>& b) : b_(b) {}

    std::uint32_t u8(std::size_t at) const { return bytes(at, 1)[0]; }
    std::uint16_t u16(std::size_t at) const {
        const unsigned char* p = bytes(at, 2);
        // Little-endian: the bytes 4D 5A give 0x5A4D.
        return std::uint16_t(p[0] | p[1] << 8);
    }
    std::uint32_t u32(std::size_t at) const {
        return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16;
    }
    const unsigned char* bytes(std::size_t at, std::size_t n) const {
        // Testing `at` first keeps the subtraction from wrapping; computing at + n instead could
        // overflow and let a huge offset pass.
        if (at > b_.size() || b_.size() - at < n) throw std::runtime_error("the image ends early");
        return b_.data() + at;
    }
    std::string cString(std::size_t at) const {
        std::string s;
        // Ends at a zero byte, or by the throw in u8() when the file runs out first.
        for (;; ++at) {
            const char c = char(u8(at));
            if (c == 0) return s;
            s.push_back(c);
        }
    }

private:
    const std::vector<unsigned char>& b_;
};

struct Parser {
    const Reader& r;
    Image& image;

    // Maps an address to a file offset through the first section that contains it. With rva
    // 0x1000, virtualSize 0x500, fileSize 0x200 and fileOffset 0x400, address 0x1010 gives 0x410,
    // while 0x1300 throws because no file bytes back it. Taking the larger size also accepts file
    // padding beyond virtualSize.
    std::size_t offsetOf(std::uint32_t rva) const {
        for (const Image::Section& s : image.sections) {
            if (rva >= s.rva && rva - s.rva < std::max(s.virtualSize, s.fileSize)) {
                if (rva - s.rva >= s.fileSize)
                    throw std::runtime_error("an address lies in a section's zero fill");
                return std::size_t(s.fileOffset) + (rva - s.rva);
            }
        }
        throw std::runtime_error("an address lies outside every section");
    }

    void exports(std::uint32_t rva) {
        const std::size_t at = offsetOf(rva);
        image.exportedFunctions = r.u32(at + 20);
        const std::uint32_t names = r.u32(at + 24);
        const std::size_t functionsAt = offsetOf(r.u32(at + 28));
        for (std::uint32_t i = 0; i < image.exportedFunctions; ++i)
            image.exportRvas.push_back(r.u32(functionsAt + 4 * i));
        // Must come before the name table is resolved: without names its address may be zero,
        // which offsetOf would normally reject.
        if (names == 0) return;
        const std::size_t namesAt = offsetOf(r.u32(at + 32));
        for (std::uint32_t i = 0; i < names; ++i)
            image.exportNames.push_back(r.cString(offsetOf(r.u32(namesAt + 4 * i))));
    }

    // Import descriptors are 20 bytes with the DLL's name at 12; delay-load
    // descriptors are 32 bytes with it at 4. Both lists end with a zero entry.
    void imports(std::uint32_t rva, std::size_t entry, std::size_t nameAt, std::vector<std::string>& out) {
        // The start is translated once and the walk then steps in file offsets; each name is an
        // address of its own and needs its own lookup.
        for (std::size_t at = offsetOf(rva);; at += entry) {
            const std::uint32_t name = r.u32(at + nameAt);
            if (name == 0) return;
            out.push_back(r.cString(offsetOf(name)));
        }
    }

    // A directory entry's name: an id, or (high bit set) an offset from the
    // section's start to a counted UTF-16 string, kept here when it is ASCII.
    ResourceKey key(std::size_t base, std::uint32_t nameField) const {
        if ((nameField & 0x80000000u) == 0) return std::uint16_t(nameField);
        const std::size_t at = base + (nameField & 0x7FFFFFFFu);
        // The length counts 16-bit units, not bytes, and the text starts right after it, so unit i
        // sits at at + 2 + 2 * i.
        const std::uint16_t length = r.u16(at);
        std::string s;
        for (std::uint16_t i = 0; i < length; ++i) {
            const std::uint16_t c = r.u16(at + 2 + 2 * std::size_t(i));
            s.push_back(c < 128 ? char(c) : '?');
        }
        return s;
    }

    // Recurses one call per tree level, with `path` carrying the keys gathered so far. The depth
    // limit also ends a directory that points back to itself.
    void resources(std::size_t base, std::size_t dir, int depth, Resource path) {
        if (depth >= kMaxResourceDepth)
            throw std::runtime_error("the resource tree is deeper than three levels");
        // Named entries and numbered entries are counted separately but stored in one run.
        const std::size_t entries = std::size_t(r.u16(dir + 12)) + r.u16(dir + 14);
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t e = dir + 16 + 8 * i;
            const ResourceKey k = key(base, r.u32(e));
            const std::uint32_t target = r.u32(e + 4);
            // A fresh copy for each entry, so one entry's keys do not leak into its siblings.
            Resource next = path;
            if (depth == 0) next.type = k;
            if (depth == 1) next.name = k;
            if (depth == 2) {
                if (!std::holds_alternative<std::uint16_t>(k))
                    throw std::runtime_error("a resource language is not a number");
                next.language = std::get<std::uint16_t>(k);
            }
            if ((target & 0x80000000u) != 0) {
                // Subdirectory offsets count from the resource base, not from the current
                // directory.
                resources(base, base + (target & 0x7FFFFFFFu), depth + 1, next);
            } else {
                if (depth != 2) throw std::runtime_error("a resource lies above the language level");
                const std::size_t leaf = base + target;
                const std::uint32_t dataRva = r.u32(leaf), size = r.u32(leaf + 4);
                // Unlike the tree's own offsets, the leaf stores an image address, hence offsetOf.
                const unsigned char* data = r.bytes(offsetOf(dataRva), size);
                next.bytes.assign(data, data + size);
                image.resources.push_back(std::move(next));
            }
        }
    }
};

}  // namespace

// Goes by virtualSize alone, so file padding does not count; an address outside every section is
// not code.
bool Image::rvaIsCode(std::uint32_t rva) const {
    for (const Section& s : sections)
        if (rva >= s.rva && rva - s.rva < s.virtualSize) return (s.flags & kExecuteFlag) != 0;
    return false;
}

Image readImage(const std::vector<unsigned char>& file) {
    const Reader r(file);
    Image image;
    if (r.u16(0) != 0x5A4D) throw std::runtime_error("no MZ header");
    const std::size_t pe = r.u32(0x3C);
    if (r.u32(pe) != 0x00004550) throw std::runtime_error("no PE signature");
    const std::size_t coff = pe + 4;
    image.machine = r.u16(coff);
    const std::uint16_t sectionCount = r.u16(coff + 2);
    const std::uint16_t optionalSize = r.u16(coff + 16);
    image.characteristics = r.u16(coff + 18);
    const std::size_t opt = coff + 20;
    image.pe32Plus = r.u16(opt) == 0x20B;
    if (!image.pe32Plus) throw std::runtime_error("not a 64-bit (PE32+) image");
    const std::uint32_t directoryCount = r.u32(opt + 108);
    // A directory beyond the declared count reads as {0, 0}, which the size tests below treat as
    // absent.
    auto directory = [&](std::uint32_t i) -> std::pair<std::uint32_t, std::uint32_t> {
        if (i >= directoryCount) return {0, 0};
        return {r.u32(opt + 112 + 8 * i), r.u32(opt + 116 + 8 * i)};
    };
    // The section table follows the optional header, whose length comes from the file header
    // rather than being assumed.
    for (std::size_t i = 0, at = opt + optionalSize; i < sectionCount; ++i, at += 40) {
        Image::Section s;
        const unsigned char* name = r.bytes(at, 8);
        // A name that fills all eight bytes has no terminator, so the count must stop the loop
        // too.
        for (int c = 0; c < 8 && name[c] != 0; ++c) s.name.push_back(char(name[c]));
        s.virtualSize = r.u32(at + 8);
        s.rva = r.u32(at + 12);
        s.fileSize = r.u32(at + 16);
        s.fileOffset = r.u32(at + 20);
        s.flags = r.u32(at + 36);
        image.sections.push_back(s);
    }
    // From here on offsetOf works, since image.sections is complete.
    Parser p{r, image};
    if (auto [rva, size] = directory(0); size != 0) p.exports(rva);
    if (auto [rva, size] = directory(1); size != 0) p.imports(rva, 20, 12, image.importedDlls);
    if (auto [rva, size] = directory(13); size != 0) p.imports(rva, 32, 4, image.delayImportedDlls);
    if (auto [rva, size] = directory(2); size != 0) {
        const std::size_t base = p.offsetOf(rva);
        // The root directory sits at the base itself, so both arguments start equal.
        p.resources(base, base, 0, Resource{});
    }
    return image;
}

Image readImage(const std::filesystem::path& path) {
    // Binary mode keeps Windows from translating line endings, which would shift every offset.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return readImage(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace doz::pe
