// Reading the property list the way a host does before it calls a module.
// A list the host could not trust is refused with a LoadError naming what is
// wrong: an unknown header or vendor, a list that ends early or has bytes
// after its last property, a malformed string, a value too short, no effect
// kind, no 64-bit entry point, no version or global flags, no name.
// Properties this host does not read are skipped.
#include <cstring>

#include "hostsim/host.h"

namespace hostsim {
namespace {

// Packs four characters into a number, the first in the highest byte: "kind" becomes 0x6B696E64.
// The array has five elements because of the closing zero. Being constexpr, the result can serve
// as a case label. The reader takes numbers low byte first, so the list holds these codes with
// their characters reversed, "dnik" for "kind".
constexpr std::uint32_t code(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// The inverse of code(), used to name a property in error messages.
std::string codeText(std::uint32_t c) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[std::size_t(i)] = char((c >> (24 - 8 * i)) & 0xFF);
    return s;
}

// A cursor over the list's bytes. Each read passes through need() before it touches the data, so
// pos_ never goes beyond the end and the subtraction in left() cannot wrap. The vector is held by
// reference and must outlive the reader and the pointers take() returns.
class Reader {
public:
    explicit Reader(const std::vector<unsigned char>& b) : b_(b) {}
    std::uint16_t u16() {
        need(2);
        std::uint16_t v = std::uint16_t(b_[pos_] | (b_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        // The low half is read in its own statement, since C++ does not fix the order of two u16()
        // calls within one expression.
        std::uint32_t lo = u16();
        return lo | (std::uint32_t(u16()) << 16);
    }
    const unsigned char* take(std::size_t n) {
        need(n);
        const unsigned char* p = b_.data() + pos_;
        pos_ += n;
        return p;
    }
    std::size_t left() const { return b_.size() - pos_; }

private:
    void need(std::size_t n) const {
        // Compares with what remains rather than with pos_ + n, which could overflow for a huge n.
        if (b_.size() - pos_ < n) throw LoadError("the property list ends early");
    }
    const std::vector<unsigned char>& b_;
    std::size_t pos_ = 0;
};

// Reads a string whose first byte is its length. With 8 bytes of data that first byte may be at
// most 7; bytes after the text are ignored. An empty value is refused before data[0] is read.
std::string pascal(const unsigned char* data, std::uint32_t length, const std::string& key) {
    if (length == 0 || data[0] + 1u > length)
        throw LoadError("the property list's " + key + " string is malformed");
    return std::string(reinterpret_cast<const char*>(data + 1), data[0]);
}

}  // namespace

// Walks the properties in whatever order they come, noting which required ones were seen, and
// checks for those only after the loop. When a key is repeated, the later value replaces the
// earlier one.
PropertyList parsePropertyList(const std::vector<unsigned char>& bytes) {
    Reader r(bytes);
    if (r.u16() != 1 || r.u32() != 0) throw LoadError("the property list has an unknown header");
    const std::uint32_t count = r.u32();
    PropertyList p;
    bool haveKind = false, haveEntry = false, haveVersion = false, haveFlags = false, haveFlags2 = false;
    // The count sizes no allocation; one larger than the list really holds ends in the reader's
    // LoadError.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (r.u32() != code("8BIM"))
            throw LoadError("property " + std::to_string(i + 1) + " has an unknown vendor");
        const std::uint32_t key = r.u32();
        r.u32();  // property id
        const std::uint32_t length = r.u32();
        if (length > r.left()) throw LoadError("the property list ends early");
        const unsigned char* data = r.take(length);
        // Values are padded to a multiple of 4: a length of 5 skips 3 bytes, a length of 8 none.
        // The padding must be present after the last property too.
        r.take((4 - length % 4) % 4);
        const std::string name = codeText(key);
        // Sets a minimum only, so a longer value is accepted and its extra bytes are ignored.
        auto needLength = [&](std::uint32_t n) {
            if (length < n) throw LoadError("the property list's " + name + " is too short");
        };
        // Does not check bounds itself; needLength must come first.
        auto le32 = [&](std::size_t at) {
            return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 |
                   std::uint32_t(data[at + 2]) << 16 | std::uint32_t(data[at + 3]) << 24;
        };
        auto le16 = [&](std::size_t at) { return std::uint16_t(data[at] | data[at + 1] << 8); };
        switch (key) {
            case code("kind"):
                needLength(4);
                p.kind = le32(0);
                haveKind = true;
                break;
            case code("name"): p.name = pascal(data, length, name); break;
            case code("catg"): p.category = pascal(data, length, name); break;
            case code("eMNA"): p.matchName = pascal(data, length, name); break;
            case code("8664"): {
                // The search for the closing zero stays within the value, so building the string
                // below cannot run into the next property. An empty value has no zero and is
                // refused.
                const void* end = std::memchr(data, 0, length);
                if (end == nullptr) throw LoadError("the property list's entry point name is not terminated");
                p.entryPoint = std::string(reinterpret_cast<const char*>(data));
                // An empty name counts as no entry point.
                haveEntry = !p.entryPoint.empty();
                break;
            }
            case code("ePVR"):
                needLength(4);
                // The major number comes first: bytes 2, 0, 1, 0 give major 2, minor 1.
                p.piplVersionMajor = le16(0);
                p.piplVersionMinor = le16(2);
                break;
            case code("eSVR"):
                needLength(4);
                p.specVersionMajor = le16(0);
                p.specVersionMinor = le16(2);
                break;
            case code("eVER"):
                needLength(4);
                p.version = le32(0);
                haveVersion = true;
                break;
            case code("eGLO"):
                needLength(4);
                p.outFlags = le32(0);
                haveFlags = true;
                break;
            case code("eGL2"):
                needLength(4);
                p.outFlags2 = le32(0);
                haveFlags2 = true;
                break;
            // The value and its padding are already consumed, so the reader stands at the next
            // property.
            default: break;  // properties this host does not read
        }
    }
    if (r.left() != 0) throw LoadError("the property list has bytes after its last property");
    if (!haveKind || p.kind != code("eFKT")) throw LoadError("the property list does not describe an effect");
    if (!haveEntry) throw LoadError("the property list names no 64-bit entry point");
    if (!haveVersion || !haveFlags || !haveFlags2)
        throw LoadError("the property list lacks the version or the global flags");
    // Catches both a missing name property and one whose string has length 0.
    if (p.name.empty()) throw LoadError("the property list names no effect");
    return p;
}

}  // namespace hostsim
