// Points the host executable's import address table entries at the
// replacements. The image is only trusted as far as it has been checked: every
// header, descriptor, thunk and name is tested for lying inside the image and
// on a readable page before it is read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "intercept/intercept.h"
#include "runtime/heap.h"

const Redirection kRedirectionTable[6] = {
    {"ReadFile", reinterpret_cast<void*>(&vf_ReadFile)},
    {"CloseHandle", reinterpret_cast<void*>(&vf_CloseHandle)},
    {"CreateFileA", reinterpret_cast<void*>(&vf_CreateFileA)},
    {"GetFileType", reinterpret_cast<void*>(&vf_GetFileType)},
    {"SetFilePointer", reinterpret_cast<void*>(&vf_SetFilePointer)},
    {nullptr, nullptr},
};

namespace {

constexpr uint32_t kDosHeaderSize = 64;
// Signature, file header and a full 32-bit optional header.
constexpr uint32_t kNtHeadersSize = 248;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kDescriptorSize = 20;
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kOrdinalFlag = 0x80000000u;
// The optional header must reach at least to the end of data directory entry 1.
constexpr uint32_t kMinOptionalHeaderSize =
    offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + 2 * sizeof(IMAGE_DATA_DIRECTORY);

// The loaded image as the walk may read it: [base, base + size).
class ImageView {
  public:
    ImageView(const uint8_t* base, uint32_t size) : base_(base), size_(size) {}

    // `length` readable bytes at `rva`, or null when any of them lies outside
    // the image or on an unreadable page.
    const uint8_t* at(uint64_t rva, uint32_t length) const {
        if (rva > size_ || length > size_ - rva) return nullptr;
        const uint8_t* p = base_ + rva;
        if (length != 0 && IsBadReadPtr(p, length)) return nullptr;
        return p;
    }

    uint32_t word_at(const uint8_t* p) const {
        uint32_t value;
        memcpy(&value, p, sizeof value);
        return value;
    }

    // A NUL-terminated string that lies wholly inside the image on readable
    // pages, or null. Each page is checked once, when the scan enters it.
    const char* string_at(uint64_t rva) const {
        if (rva >= size_) return nullptr;
        const uint8_t* start = base_ + rva;
        const uint8_t* end = base_ + size_;
        for (const uint8_t* q = start; q < end; ++q) {
            if ((q == start || (reinterpret_cast<uintptr_t>(q) % kPageSize) == 0) &&
                IsBadReadPtr(q, 1)) {
                return nullptr;
            }
            if (*q == 0) return reinterpret_cast<const char*>(start);
        }
        return nullptr;
    }

    uint32_t size() const { return size_; }
    uint8_t* writable(uint64_t rva) const { return const_cast<uint8_t*>(base_ + rva); }

  private:
    const uint8_t* base_;
    uint32_t size_;
};

constexpr DWORD kExecutable =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// The entries a recorded redirection wrote, with what they held before, so
// that they can be put back before the module goes away.
struct WrittenEntry {
    uint8_t* entry;
    uint32_t original;
    uint32_t written;
};
struct WrittenEntries {
    WrittenEntry* entries;
    uint32_t count;
    uint32_t capacity;
};
WrittenEntries g_written = {nullptr, 0, 0};
bool g_recording = false;

// False when no room for the record can be had: the entry is then left alone.
bool record_entry(uint8_t* entry, uint32_t written) {
    for (uint32_t i = 0; i < g_written.count; ++i) {
        if (g_written.entries[i].entry == entry) {
            g_written.entries[i].written = written;  // a later row's replacement
            return true;
        }
    }
    if (g_written.count == g_written.capacity) {
        const uint32_t capacity = g_written.capacity != 0 ? g_written.capacity * 2 : 16;
        void* grown = heap_resize(g_written.entries, capacity * sizeof(WrittenEntry));
        if (grown == nullptr) return false;
        g_written.entries = static_cast<WrittenEntry*>(grown);
        g_written.capacity = capacity;
    }
    uint32_t original;
    memcpy(&original, entry, sizeof original);
    g_written.entries[g_written.count++] = WrittenEntry{entry, original, written};
    return true;
}

// The one place an import address table entry is written: made writable,
// written with one 32-bit store, and given its old protection back. A table
// that shares its page with code keeps the execute right throughout: another
// thread may be running there.
bool write_entry(uint8_t* entry, uintptr_t value) {
    MEMORY_BASIC_INFORMATION page;
    const bool executable =
        VirtualQuery(entry, &page, sizeof page) == sizeof page && (page.Protect & kExecutable) != 0;
    if (g_recording && !record_entry(entry, static_cast<uint32_t>(value))) return false;
    DWORD old_protect;
    if (!VirtualProtect(entry, sizeof(uint32_t),
                        executable ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE, &old_protect)) {
        return false;
    }
    *reinterpret_cast<volatile uint32_t*>(entry) = static_cast<uint32_t>(value);
    DWORD ignored;
    VirtualProtect(entry, sizeof(uint32_t), old_protect, &ignored);
    return true;
}

enum class ThunkWalk { kDone, kFailed };

// The address the loaded library gives for `name`, or null.
uintptr_t loaded_address(HMODULE library, const char* name) {
    if (library == nullptr) return 0;
    return reinterpret_cast<uintptr_t>(GetProcAddress(library, name));
}

// Writes the replacement of every row that `matches` into the slot, in table
// order, so a name standing in two rows ends with the later row's replacement.
template <typename Matches>
bool redirect_slot(uint8_t* slot, const Redirection* table, Matches matches) {
    for (const Redirection* row = table; row->name != nullptr; ++row) {
        if (!matches(*row)) continue;
        if (!write_entry(slot, reinterpret_cast<uintptr_t>(row->replacement))) return false;
    }
    return true;
}

// One descriptor of the wanted library: its names against every row.
// Without an import lookup table (OriginalFirstThunk 0) the names can only
// come from the import address table: an entry that still holds the address of
// a hint/name entry (the table not yet bound) is read as such; an entry the
// loader has already bound holds the function's address, and is recognised by
// comparing it with what the loaded library gives for each row's name.
ThunkWalk redirect_descriptor(const ImageView& image, const IMAGE_IMPORT_DESCRIPTOR& descriptor,
                              const char* library_name, const Redirection* table) {
    const uint32_t address_table = descriptor.FirstThunk;
    const bool names_from_address_table = descriptor.OriginalFirstThunk == 0;
    const uint32_t lookup_table =
        names_from_address_table ? address_table : descriptor.OriginalFirstThunk;
    const HMODULE loaded = names_from_address_table ? GetModuleHandleA(library_name) : nullptr;

    for (uint64_t offset = 0;; offset += sizeof(uint32_t)) {
        const uint8_t* lookup = image.at(lookup_table + offset, sizeof(uint32_t));
        if (lookup == nullptr) return ThunkWalk::kFailed;
        const uint32_t entry = image.word_at(lookup);
        if (entry == 0) return ThunkWalk::kDone;
        if (image.at(address_table + offset, sizeof(uint32_t)) == nullptr) {
            return ThunkWalk::kFailed;
        }
        uint8_t* slot = image.writable(address_table + offset);
        if (names_from_address_table && entry >= image.size()) {
            const bool written = redirect_slot(slot, table, [&](const Redirection& row) {
                return entry == loaded_address(loaded, row.name);
            });
            if (!written) return ThunkWalk::kFailed;
            continue;
        }
        if (entry & kOrdinalFlag) continue;
        // Hint (2 bytes), then the name.
        if (image.at(entry, 2) == nullptr) return ThunkWalk::kFailed;
        const char* name = image.string_at(uint64_t{entry} + 2);
        if (name == nullptr) return ThunkWalk::kFailed;
        const bool written = redirect_slot(
            slot, table, [&](const Redirection& row) { return lstrcmpA(name, row.name) == 0; });
        if (!written) return ThunkWalk::kFailed;
    }
}

}  // namespace

bool redirect_imports(HMODULE module, const char* library, const Redirection* table) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
    if (base == nullptr || library == nullptr || table == nullptr) return false;

    if (IsBadReadPtr(base, kDosHeaderSize)) return false;
    IMAGE_DOS_HEADER dos;
    memcpy(&dos, base, sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
    // A header offset beyond any plausible image would wrap the pointer.
    if (dos.e_lfanew < 0 || dos.e_lfanew > 0x10000000) return false;
    const uint32_t nt_offset = static_cast<uint32_t>(dos.e_lfanew);
    if (IsBadReadPtr(base + nt_offset, kNtHeadersSize)) return false;
    IMAGE_NT_HEADERS32 nt;
    memcpy(&nt, base + nt_offset, sizeof nt);
    if (nt.Signature != IMAGE_NT_SIGNATURE) return false;
    if (nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return false;
    if (nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) return false;
    if (nt.FileHeader.SizeOfOptionalHeader < kMinOptionalHeaderSize) return false;

    const ImageView image(base, nt.OptionalHeader.SizeOfImage);
    if (image.at(0, kDosHeaderSize) == nullptr || image.at(nt_offset, kNtHeadersSize) == nullptr) {
        return false;
    }

    const uint32_t section_count = nt.FileHeader.NumberOfSections;
    if (section_count == 0) return false;
    const uint64_t sections_offset = uint64_t{nt_offset} +
                                     offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                     nt.FileHeader.SizeOfOptionalHeader;
    const uint8_t* sections = image.at(sections_offset, section_count * kSectionHeaderSize);
    if (sections == nullptr) return false;

    const IMAGE_DATA_DIRECTORY imports =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.Size == 0) return false;
    bool inside_a_section = false;
    for (uint32_t i = 0; i < section_count && !inside_a_section; ++i) {
        IMAGE_SECTION_HEADER section;
        memcpy(&section, sections + i * kSectionHeaderSize, sizeof section);
        const uint64_t start = section.VirtualAddress;
        const uint64_t end = start + section.SizeOfRawData;
        inside_a_section = start <= imports.VirtualAddress && imports.VirtualAddress < end;
    }
    if (!inside_a_section) return false;

    for (uint64_t rva = imports.VirtualAddress;; rva += kDescriptorSize) {
        const uint8_t* p = image.at(rva, kDescriptorSize);
        if (p == nullptr) return false;
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        memcpy(&descriptor, p, sizeof descriptor);
        if (descriptor.Name == 0) return true;
        const char* name = image.string_at(descriptor.Name);
        if (name == nullptr) return false;
        if (lstrcmpiA(name, library) != 0) continue;
        if (redirect_descriptor(image, descriptor, name, table) == ThunkWalk::kFailed) return false;
    }
}

bool take_over_imports(HMODULE module, const char* library, const Redirection* table) {
    g_recording = true;
    const bool redirected = redirect_imports(module, library, table);
    g_recording = false;
    return redirected;
}

void put_back_imports() {
    for (uint32_t i = 0; i < g_written.count; ++i) {
        const WrittenEntry& e = g_written.entries[i];
        uint32_t now;
        memcpy(&now, e.entry, sizeof now);
        // An entry someone else has changed since is theirs.
        if (now == e.written) write_entry(e.entry, e.original);
    }
    heap_free(g_written.entries);
    g_written = WrittenEntries{nullptr, 0, 0};
}
