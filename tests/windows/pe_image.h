// A small reader of 64-bit Windows images (PE32+), enough to check what a
// host sees of a module: machine and kind, the export table, the DLLs it
// imports and its resources. Reads the file as bytes; every offset is
// bounds-checked and a malformed image throws std::runtime_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace doz::pe {

// A resource type or name: a number, or a string as stored (Windows stores
// string names in upper case).
using ResourceKey = std::variant<std::uint16_t, std::string>;

struct Resource {
    ResourceKey type, name;
    std::uint16_t language = 0;
    std::vector<unsigned char> bytes;
};

struct Image {
    std::uint16_t machine = 0;                   // 0x8664 for x86-64
    std::uint16_t characteristics = 0;           // IMAGE_FILE_DLL is 0x2000
    bool pe32Plus = false;                       // 64-bit optional header
    std::uint32_t exportedFunctions = 0;         // entries of the export address table
    std::vector<std::string> exportNames;        // exported by name
    std::vector<std::uint32_t> exportRvas;       // the address table
    std::vector<std::string> importedDlls;       // import directory
    std::vector<std::string> delayImportedDlls;  // delay-load directory
    std::vector<Resource> resources;
    bool rvaIsCode(std::uint32_t rva) const;  // inside an executable section

    struct Section {
        std::string name;
        std::uint32_t rva = 0, virtualSize = 0, fileOffset = 0, fileSize = 0, flags = 0;
    };
    std::vector<Section> sections;
};

Image readImage(const std::vector<unsigned char>& file);
Image readImage(const std::filesystem::path& path);

}  // namespace doz::pe
