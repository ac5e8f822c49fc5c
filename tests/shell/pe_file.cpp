/*
 * Turns the raw bytes of a 32-bit PE file into its export table and the names of the libraries it
 * imports. read_pe_file loads the whole file into an Image, which must collect the section headers
 * first, because both directory readers translate RVAs to file offsets through them. The steps run
 * in a fixed order; the first one that fails sets the error text and leaves valid false, while
 * lists filled up to then keep their entries.
 */
#include "shell/pe_file.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

class Image {
  public:
    explicit Image(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

    template <typename T>
    bool read(uint32_t offset, T* out) const {
        // Compares the bytes that remain, not offset + sizeof(T), since that sum could wrap in 32
        // bits. With 100 bytes, a 4-byte read at offset 98 fails because 2 remain.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return false;
        std::memcpy(out, bytes_.data() + offset, sizeof(T));
        return true;
    }
    // Succeeds only when a terminator is found before the end of the file; otherwise out holds the
    // bytes up to that end.
    bool string_at(uint32_t offset, std::string* out) const {
        out->clear();
        for (uint32_t i = offset; i < bytes_.size(); ++i) {
            if (bytes_[i] == '\0') return true;
            out->push_back(bytes_[i]);
        }
        return false;
    }
    bool load_sections() {
        IMAGE_DOS_HEADER dos;
        if (!read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
        if (!read(dos.e_lfanew, &nt_) || nt_.Signature != IMAGE_NT_SIGNATURE) return false;
        // The optional header's length comes from the file header. With e_lfanew 0x80 and a length
        // of 0xE0 the section table starts at 0x80 + 0x18 + 0xE0 = 0x178.
        const uint32_t first = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                               nt_.FileHeader.SizeOfOptionalHeader;
        for (int i = 0; i < nt_.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section;
            if (!read(first + i * sizeof section, &section)) return false;
            sections_.push_back(section);
        }
        return true;
    }
    // File offset of an RVA, or 0 when no section holds it.
    uint32_t offset_of(uint32_t rva) const {
        for (const IMAGE_SECTION_HEADER& s : sections_) {
            const uint32_t size =
                s.Misc.VirtualSize > s.SizeOfRawData ? s.Misc.VirtualSize : s.SizeOfRawData;
            // A section at RVA 0x2000 with raw data at 0x600 maps RVA 0x2010 to offset 0x610.
            if (rva >= s.VirtualAddress && rva - s.VirtualAddress < size) {
                return s.PointerToRawData + (rva - s.VirtualAddress);
            }
        }
        return 0;
    }
    const IMAGE_DATA_DIRECTORY& directory(int index) const {
        return nt_.OptionalHeader.DataDirectory[index];
    }

  private:
    std::vector<char> bytes_;
    IMAGE_NT_HEADERS32 nt_{};
    std::vector<IMAGE_SECTION_HEADER> sections_;
};

bool read_exports(const Image& image, PeExports* out) {
    const uint32_t at =
        image.offset_of(image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    IMAGE_EXPORT_DIRECTORY dir;
    if (at == 0 || !image.read(at, &dir)) return false;
    if (!image.string_at(image.offset_of(dir.Name), &out->name)) return false;
    out->ordinal_base = dir.Base;
    for (uint32_t i = 0; i < dir.NumberOfFunctions; ++i) {
        uint32_t rva = 0;
        if (!image.read(image.offset_of(dir.AddressOfFunctions) + 4 * i, &rva)) return false;
        out->addresses.push_back(rva);
    }
    for (uint32_t i = 0; i < dir.NumberOfNames; ++i) {
        uint32_t name_rva = 0;
        uint16_t index = 0;
        std::string name;
        if (!image.read(image.offset_of(dir.AddressOfNames) + 4 * i, &name_rva) ||
            !image.read(image.offset_of(dir.AddressOfNameOrdinals) + 2 * i, &index) ||
            !image.string_at(image.offset_of(name_rva), &name)) {
            return false;
        }
        // The name ordinal table holds indexes into the address table, so the base is added: base
        // 1 and index 3 give ordinal 4.
        out->names.push_back({name, dir.Base + index});
    }
    return true;
}

bool read_imports(const Image& image, std::vector<std::string>* out) {
    uint32_t at = image.offset_of(image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
    // An image without an import directory is valid and gives an empty list; an export directory,
    // in contrast, is required.
    if (at == 0) return true;
    for (;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!image.read(at, &descriptor)) return false;
        // A descriptor without a name ends the array.
        if (descriptor.Name == 0) return true;
        std::string name;
        if (!image.string_at(image.offset_of(descriptor.Name), &name)) return false;
        out->push_back(name);
    }
}

}  // namespace

PeFile read_pe_file(const std::string& path) {
    PeFile result;
    // Binary mode keeps CR LF pairs and 0x1A bytes as they are, which the file offsets depend on.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        result.error = "cannot open " + path;
        return result;
    }
    Image image(std::vector<char>(std::istreambuf_iterator<char>(file), {}));
    if (!image.load_sections()) {
        result.error = "not a PE image";
    } else if (!read_exports(image, &result.exports)) {
        result.error = "unreadable export directory";
    } else if (!read_imports(image, &result.imported_libraries)) {
        result.error = "unreadable import directory";
    } else {
        result.valid = true;
    }
    return result;
}
