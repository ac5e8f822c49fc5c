// The import walk on images built here, page by page, and on the test
// program's own import table.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "intercept/intercept.h"

namespace {

// Protection changes work on whole pages, so the headers and each section get a page of their own.
// One page can then be locked without touching the others.
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kImageSize = 4 * kPage;  // SizeOfImage
// One readable page of zeros after the image: a walk that ignored SizeOfImage
// would find a terminating descriptor there and succeed where it must fail.
constexpr uint32_t kMappedSize = kImageSize + kPage;

// Where things stand in the image.
constexpr uint32_t kNtHeaders = 0x40;
// The NT headers take 4 bytes of signature, 20 of file header and 224 of optional header, 248 in
// all. The section headers therefore start at 0x40 + 0xF8 = 0x138, and three of 40 bytes end at
// 0x1B0, well inside the header page.
constexpr uint32_t kSectionHeaders = kNtHeaders + 248;
constexpr uint32_t kDescriptors = 0x1000;  // .idata
// Six 4-byte entries and a zero terminator end at 0x111C, short of kLookup2 at 0x1140. The
// terminator is never written: it is the zero left over from clearing the image.
constexpr uint32_t kLookup = 0x1100;
constexpr uint32_t kLookup2 = 0x1140;
constexpr uint32_t kHintNames = 0x1300;
constexpr uint32_t kLibraryNames = 0x1500;
constexpr uint32_t kAddressTable = 0x2000;  // .data, read-only while the walk runs
constexpr uint32_t kAddressTable2 = 0x2040;
constexpr uint32_t kExtra = 0x3000;  // .extra: room for misplaced structures

// The imports of the default descriptor, in lookup-table order.
const char* const kImportNames[] = {"ReadFile",    "CloseHandle",    "CreateFileA",
                                    "GetFileType", "SetFilePointer", "GetTickCount"};
// Must equal the number of names in kImportNames, because the loops below index by it. The last
// name, GetTickCount, has no row in kTestTable, so its slot shows whether the walk leaves unlisted
// imports alone.
constexpr int kImportCount = 6;
// What the loader would have bound into the address table: addresses outside the image.
uint32_t bound_address(int slot) {
    // Slot 2 gives 0x7A000020. Each slot gets its own value, so a write to the wrong slot shows,
    // and none can be mistaken for an RVA inside an image of 0x4000 bytes.
    return 0x7A000000u + 0x10u * slot;
}
// Replacement values the walk writes; never called.
uint32_t replacement(int row) {
    // Row 2 gives 0x5EE00200. The range is separate from that of bound_address, so a slot's value
    // tells whether it was replaced and by which row.
    return 0x5EE00000u + 0x100u * row;
}

// Rows stand in the order of the first five names in kImportNames, so slot s is expected to
// receive replacement(s). The row with the null name ends the table.
const Redirection kTestTable[] = {
    {"ReadFile", reinterpret_cast<void*>(replacement(0))},
    {"CloseHandle", reinterpret_cast<void*>(replacement(1))},
    {"CreateFileA", reinterpret_cast<void*>(replacement(2))},
    {"GetFileType", reinterpret_cast<void*>(replacement(3))},
    {"SetFilePointer", reinterpret_cast<void*>(replacement(4))},
    {nullptr, nullptr},
};

// A minimal loaded 32-bit image with one KERNEL32.DLL descriptor importing
// kImportNames by name, its address table already bound.
class SyntheticImage {
  public:
    // Builds the image from the headers down to the tables. Whatever is not written stays zero,
    // and the terminators of the lookup table and of the descriptor list rely on that.
    SyntheticImage() {
        // VirtualAlloc returns page-aligned memory, so an RVA that is a multiple of kPage is also
        // the start of a real page. The protect method depends on this.
        base_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, kMappedSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        memset(base_, 0, kMappedSize);

        IMAGE_DOS_HEADER dos = {};
        dos.e_magic = IMAGE_DOS_SIGNATURE;  // "MZ"
        dos.e_lfanew = kNtHeaders;
        // The DOS header is 64 bytes long and so ends exactly at kNtHeaders, 0x40.
        memcpy(base_, &dos, sizeof dos);

        IMAGE_NT_HEADERS32 nt = {};
        nt.Signature = IMAGE_NT_SIGNATURE;  // "PE\0\0"
        nt.FileHeader.Machine = IMAGE_FILE_MACHINE_I386;
        nt.FileHeader.NumberOfSections = 3;
        nt.FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);  // 224
        nt.FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE;
        nt.OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;  // 0x10B
        nt.OptionalHeader.SectionAlignment = kPage;
        nt.OptionalHeader.FileAlignment = 0x200;
        nt.OptionalHeader.SizeOfImage = kImageSize;
        nt.OptionalHeader.SizeOfHeaders = 0x400;
        nt.OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
        // Two descriptors' worth: the KERNEL32 one and the terminator.
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT] = {kDescriptors, 40};
        memcpy(base_ + kNtHeaders, &nt, sizeof nt);

        // .idata holds descriptors, lookup tables and names; .data only its
        // first 0x400 bytes in the file (so 0x2800 is in no section); .extra
        // is spare room for the broken variants.
        section(0, ".idata", 0x1000, 0x1000);
        section(1, ".data", 0x2000, 0x400);
        section(2, ".extra", 0x3000, 0x1000);

        string(kLibraryNames, "KERNEL32.DLL");
        string(kLibraryNames + 0x20, "kernel32.dll");
        string(kLibraryNames + 0x40, "USER32.dll");
        // For i = 2 the name CreateFileA goes behind a hint at 0x1340, the lookup entry at 0x1108
        // holds 0x1340, and the address slot at 0x2008 holds 0x7A000020.
        for (int i = 0; i < kImportCount; ++i) {
            hint_name(i, kImportNames[i]);
            word(kLookup + 4 * i, hint_name_rva(i));
            word(kAddressTable + 4 * i, bound_address(i));
        }
        // Only descriptor 0 is filled in. Descriptor 1 stays all zeros and ends the list.
        descriptor(0, kLookup, kLibraryNames, kAddressTable);
    }
    // MEM_RELEASE requires a size of 0 and frees the whole reservation, whatever protection a
    // variant has left on its pages.
    ~SyntheticImage() { VirtualFree(base_, 0, MEM_RELEASE); }
    // The object owns the allocation. A copy would hold the same base_ and release it a second
    // time.
    SyntheticImage(const SyntheticImage&) = delete;
    SyntheticImage& operator=(const SyntheticImage&) = delete;

    HMODULE module() const { return reinterpret_cast<HMODULE>(base_); }
    uint8_t* at(uint32_t rva) const { return base_ + rva; }
    // Reads through memcpy, so the RVA needs no alignment and no typed pointer into the bytes is
    // formed. The page must be readable.
    uint32_t word_at(uint32_t rva) const {
        uint32_t v;
        memcpy(&v, base_ + rva, 4);
        return v;
    }
    // The writers check no bounds and fault on a page that is not writable, so changes to a page
    // have to come before protect is called on it.
    void word(uint32_t rva, uint32_t value) { memcpy(base_ + rva, &value, 4); }
    void half(uint32_t rva, uint16_t value) { memcpy(base_ + rva, &value, 2); }
    void string(uint32_t rva, const char* s) { memcpy(base_ + rva, s, strlen(s) + 1); }
    // Entries are 0x20 bytes apart: two bytes of hint, the name and its terminator. The longest,
    // SetFilePointer, needs 17. Static, so that the variants can work out an entry's RVA without
    // an image.
    static uint32_t hint_name_rva(int i) { return kHintNames + 0x20 * i; }
    void hint_name(int i, const char* name) {
        half(hint_name_rva(i), static_cast<uint16_t>(i));
        string(hint_name_rva(i) + 2, name);
    }
    // In the 20-byte descriptor the lookup table RVA is at offset 0, the name at 12 and the
    // address table at 16. The variants patch single fields through these offsets.
    void descriptor(int index, uint32_t lookup, uint32_t name, uint32_t address_table) {
        IMAGE_IMPORT_DESCRIPTOR d = {};
        d.OriginalFirstThunk = lookup;
        d.Name = name;
        d.FirstThunk = address_table;
        memcpy(base_ + kDescriptors + 20 * index, &d, sizeof d);
    }
    // The virtual size is always a full page while the raw size varies, so an address can lie in a
    // section's memory and still be outside its raw data.
    void section(int index, const char* name, uint32_t address, uint32_t raw_size) {
        IMAGE_SECTION_HEADER s = {};
        // Copies no terminator: the name field holds 8 bytes, and the zeroed struct pads shorter
        // names.
        memcpy(s.Name, name, strlen(name));
        s.Misc.VirtualSize = 0x1000;
        s.VirtualAddress = address;
        s.SizeOfRawData = raw_size;
        memcpy(base_ + kSectionHeaders + 40 * index, &s, sizeof s);
    }
    // Points straight into the image, so assignments through it change the image. It uses the
    // fixed kNtHeaders rather than e_lfanew and still finds the original headers after a variant
    // has moved e_lfanew.
    IMAGE_NT_HEADERS32* nt() const {
        return reinterpret_cast<IMAGE_NT_HEADERS32*>(base_ + kNtHeaders);
    }
    // Pass a page-aligned RVA; with any other, the kPage bytes would straddle two pages and both
    // would change. A failed ASSERT_TRUE leaves only this method, and the calling test runs on.
    void protect(uint32_t rva, DWORD protection) {
        DWORD old;
        ASSERT_TRUE(VirtualProtect(base_ + rva, kPage, protection, &old));
    }
    DWORD protection_of(uint32_t rva) const {
        MEMORY_BASIC_INFORMATION info;
        VirtualQuery(base_ + rva, &info, sizeof info);
        return info.Protect;
    }

  private:
    uint8_t* base_;
};

// Which address table slots of the default descriptor end up replaced.
enum Slots : unsigned { kNone = 0, kFive = 0x1F };

// One row of the table-driven test: a change made to a fresh image, and what redirect_imports must
// then return and leave in the address table.
struct BrokenVariant {
    const char* what;
    // Runs while the address table page is still writable, so it may rewrite slots as well as
    // headers and descriptors.
    std::function<void(SyntheticImage&)> change;
    bool expected;
    // Independent of the expected result: a walk may replace slot 0 and then fail at entry 1. The
    // value kFive & ~(1u << 2) is 0x1B, meaning slots 0, 1, 3 and 4 are replaced and CreateFileA
    // is left.
    unsigned replaced_slots;  // bit i: slot i holds the row's replacement
    // Rows that name no table get this one, and replaced_slots is read in terms of its rows.
    const Redirection* table = kTestTable;
};

// Uses rows 7 and 8, values that kTestTable does not contain. The expected result in slot 2 is
// replacement(8), 0x5EE00800.
const Redirection kTwiceTable[] = {
    {"CreateFileA", reinterpret_cast<void*>(replacement(7))},
    {"CreateFileA", reinterpret_cast<void*>(replacement(8))},
    {nullptr, nullptr},
};

// Most rows break one thing and leave the rest of the image valid, so the row's name tells what
// the walk stumbled over. Others are valid images with an unusual layout, for which the walk must
// return true.
std::vector<BrokenVariant> variants() {
    return {
        {"well-formed image", [](SyntheticImage&) {}, true, kFive},
        {"no MZ signature", [](SyntheticImage& i) { i.half(0, 0x4D5A); }, false, kNone},
        {"no PE signature", [](SyntheticImage& i) { i.word(kNtHeaders, 0x00004551); }, false,
         kNone},
        {"negative e_lfanew", [](SyntheticImage& i) { i.word(60, 0xFFFFFF00u); }, false, kNone},
        {"e_lfanew far beyond the image", [](SyntheticImage& i) { i.word(60, 0x7FFFFFF0u); }, false,
         kNone},
        {"NT headers on an unreadable page",
         [](SyntheticImage& i) {
             // Offset 60 is e_lfanew in the DOS header. 0x3100 lies inside SizeOfImage, so a range
             // check alone would let it through.
             i.word(60, kExtra + 0x100);
             i.protect(kExtra, PAGE_NOACCESS);
         },
         false, kNone},
        {"NT headers crossing SizeOfImage",
         [](SyntheticImage& i) {
             // The headers start at 0x3F9C and would end at 0x4094, 148 bytes past SizeOfImage.
             // The extra mapped page takes the rest, so the copy is whole.
             memcpy(i.at(kImageSize - 100), i.at(kNtHeaders), 248);
             i.word(60, kImageSize - 100);
         },
         false, kNone},
        {"64-bit optional header",
         [](SyntheticImage& i) { i.nt()->OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC; },
         false, kNone},
        {"no data directory for imports",
         [](SyntheticImage& i) { i.nt()->OptionalHeader.NumberOfRvaAndSizes = 1; }, false, kNone},
        {"no sections", [](SyntheticImage& i) { i.nt()->FileHeader.NumberOfSections = 0; }, false,
         kNone},
        {"section headers beyond the image",
         [](SyntheticImage& i) { i.nt()->FileHeader.NumberOfSections = 0xFFFF; }, false, kNone},
        {"import directory address 0",
         [](SyntheticImage& i) {
             i.nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress = 0;
         },
         false, kNone},
        {"import directory size 0",
         [](SyntheticImage& i) {
             i.nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].Size = 0;
         },
         false, kNone},
        {"import directory outside every section's raw data",
         [](SyntheticImage& i) {
             // 0x2800 lies in the memory of .data, but its raw data ends at 0x2400. Both
             // descriptors, terminator included, are copied, so only their place is wrong.
             memcpy(i.at(0x2800), i.at(kDescriptors), 40);
             i.nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress =
                 0x2800;
         },
         false, kNone},
        {"descriptors on a PAGE_NOACCESS page",
         [](SyntheticImage& i) {
             // .extra has raw data for its whole page, so the new place passes the section rule
             // and only the page protection stands in the way. The copy has to come before
             // protect, or it would fault.
             memcpy(i.at(kExtra), i.at(kDescriptors), 40);
             i.nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress =
                 kExtra;
             i.protect(kExtra, PAGE_NOACCESS);
         },
         false, kNone},
        {"descriptors running off the image without a terminator",
         [](SyntheticImage& i) {
             // The descriptor fills 0x3FEC to 0x3FFF, so the next one would begin at 0x4000, just
             // past the image.
             const uint32_t last = kImageSize - 20;
             memcpy(i.at(last), i.at(kDescriptors), 20);
             i.word(last + 12, kLibraryNames + 0x40);  // USER32.dll: passed over
             i.nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress =
                 last;
         },
         false, kNone},
        {"library name outside the image",
         [](SyntheticImage& i) { i.word(kDescriptors + 12, 0x5000); }, false, kNone},
        {"library name unterminated at the end of the image",
         [](SyntheticImage& i) {
             // The four letters fill 0x3FFC to 0x3FFF. The zero that would end the string is the
             // first byte past the image.
             memcpy(i.at(kImageSize - 4), "KERN", 4);
             i.word(kDescriptors + 12, kImageSize - 4);
         },
         false, kNone},
        {"import by ordinal",
         [](SyntheticImage& i) { i.word(kLookup + 4 * 2, IMAGE_ORDINAL_FLAG32 | 0x29); }, true,
         kFive & ~(1u << 2)},
        {"library named in lower case",
         [](SyntheticImage& i) { i.word(kDescriptors + 12, kLibraryNames + 0x20); }, true, kFive},
        {"function name differing in case",
         [](SyntheticImage& i) { i.hint_name(2, "createfilea"); }, true, kFive & ~(1u << 2)},
        {"another library",
         [](SyntheticImage& i) { i.word(kDescriptors + 12, kLibraryNames + 0x40); }, true, kNone},
        {"empty lookup table", [](SyntheticImage& i) { i.word(kLookup, 0); }, true, kNone},
        {"hint/name entry outside the image",
         [](SyntheticImage& i) { i.word(kLookup + 4, 0x00FFFFF0u); }, false, 1u << 0},
        {"hint/name entry on an unreadable page",
         [](SyntheticImage& i) {
             // Entry 1 is CloseHandle. ReadFile in slot 0 has been replaced by the time the walk
             // gets here, and the expected mask 1u << 0 says that it stays replaced although the
             // call returns false.
             i.word(kLookup + 4, kExtra + 0x10);
             i.protect(kExtra, PAGE_NOACCESS);
         },
         false, 1u << 0},
        {"lookup table running off the image",
         [](SyntheticImage& i) {
             // The one entry inside the image names GetTickCount, which has no row, so no slot
             // changes before the walk needs the next entry at 0x4000.
             i.word(kImageSize - 4, SyntheticImage::hint_name_rva(5));
             i.word(kDescriptors, kImageSize - 4);
         },
         false, kNone},
        {"address table running off the image",
         [](SyntheticImage& i) { i.word(kDescriptors + 16, kImageSize - 8); }, false, kNone},
        // Without a lookup table the bound address table has no names to offer;
        // a walk that read "the lookup table at RVA 0" would parse the DOS header.
        {"no lookup table, address table bound", [](SyntheticImage& i) { i.word(kDescriptors, 0); },
         true, kNone},
        {"no lookup table, address table bound by the loader of this process",
         [](SyntheticImage& i) {
             // With the lookup table RVA at 0, the descriptor no longer leads to the names. The
             // slots are filled with the real addresses of these functions in this process, which
             // leaves the addresses as the means to tell the imports apart.
             i.word(kDescriptors, 0);
             const HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
             for (int s = 0; s < kImportCount; ++s) {
                 i.word(kAddressTable + 4 * s,
                        reinterpret_cast<uintptr_t>(GetProcAddress(kernel32, kImportNames[s])));
             }
         },
         true, kFive},
        {"no lookup table, address table not yet bound",
         [](SyntheticImage& i) {
             // Before binding, an address table holds the same hint/name RVAs as a lookup table:
             // slot 2 holds 0x1340. The names can then be read from the slots themselves.
             i.word(kDescriptors, 0);
             for (int s = 0; s < kImportCount; ++s) {
                 i.word(kAddressTable + 4 * s, SyntheticImage::hint_name_rva(s));
             }
         },
         true, kFive},
        {"a name standing in two rows takes the later row", [](SyntheticImage&) {}, true, kNone,
         kTwiceTable},
    };
}

// Each variant gets its own image, so neither changes nor page protections carry over. The steps
// are: change, note the slots, lock the table page, walk, compare.
TEST(RedirectImports, SyntheticImagesAndTheirBrokenVariants) {
    for (const BrokenVariant& v : variants()) {
        SCOPED_TRACE(v.what);
        SyntheticImage image;
        v.change(image);
        // Taken after the change, because some variants put other values into the slots. Untouched
        // slots are compared with these and not with bound_address.
        const std::vector<uint32_t> before = [&] {
            std::vector<uint32_t> words;
            for (int s = 0; s < kImportCount; ++s)
                words.push_back(image.word_at(kAddressTable + 4 * s));
            return words;
        }();
        // Comes after the change, which may write to this page. Being read-only, the page makes
        // the walk lift the protection before it can replace a slot.
        image.protect(kAddressTable, PAGE_READONLY);

        EXPECT_EQ(redirect_imports(image.module(), "KERNEL32.DLL", v.table), v.expected);

        // Checked for failing variants too: a walk that gives up halfway must also leave the page
        // read-only.
        EXPECT_EQ(image.protection_of(kAddressTable), static_cast<DWORD>(PAGE_READONLY));
        for (int s = 0; s < kImportCount; ++s) {
            SCOPED_TRACE(kImportNames[s]);
            const uint32_t now = image.word_at(kAddressTable + 4 * s);
            // This table does not follow the slot order, so replaced_slots cannot describe it. It
            // is recognised by its address, and only slot 2, CreateFileA, may change.
            if (v.table == kTwiceTable) {
                EXPECT_EQ(now, s == 2 ? replacement(8) : before[s]);
            } else if (v.replaced_slots & (1u << s)) {
                EXPECT_EQ(now, replacement(s));
            } else {
                EXPECT_EQ(now, before[s]);
            }
        }
    }
}

TEST(RedirectImports, EveryDescriptorOfTheLibraryIsHandled) {
    SyntheticImage image;
    // A second KERNEL32 descriptor, in lower case, importing ReadFile and SetFilePointer.
    image.word(kLookup2, SyntheticImage::hint_name_rva(0));
    // SetFilePointer is entry 1 here but row 4 of the table, so the row has to be found by name
    // and not by position. The zero after this entry ends the lookup table.
    image.word(kLookup2 + 4, SyntheticImage::hint_name_rva(4));
    image.word(kAddressTable2, bound_address(10));
    image.word(kAddressTable2 + 4, bound_address(11));
    image.descriptor(1, kLookup2, kLibraryNames + 0x20, kAddressTable2);
    // Three descriptors of 20 bytes: the two for KERNEL32 and the zeroed terminator.
    image.nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].Size = 60;

    ASSERT_TRUE(redirect_imports(image.module(), "KERNEL32.DLL", kTestTable));
    EXPECT_EQ(image.word_at(kAddressTable), replacement(0));
    EXPECT_EQ(image.word_at(kAddressTable2), replacement(0));
    EXPECT_EQ(image.word_at(kAddressTable2 + 4), replacement(4));
}

// What take_over_imports wrote goes back as it was, except an entry that
// someone changed since; a second put_back writes nothing.
TEST(RedirectImports, PutBackRestoresTheEntriesTakenOver) {
    SyntheticImage image;
    ASSERT_TRUE(take_over_imports(image.module(), "KERNEL32.DLL", kTestTable));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(image.word_at(kAddressTable + 4 * i), replacement(i));
    image.word(kAddressTable + 4, 0x12340000u);  // CloseHandle, changed by someone else
    put_back_imports();
    EXPECT_EQ(image.word_at(kAddressTable), bound_address(0));
    EXPECT_EQ(image.word_at(kAddressTable + 4), 0x12340000u);
    for (int i = 2; i < kImportCount; ++i) {
        EXPECT_EQ(image.word_at(kAddressTable + 4 * i), bound_address(i)) << kImportNames[i];
    }
    image.word(kAddressTable, replacement(0));
    put_back_imports();
    EXPECT_EQ(image.word_at(kAddressTable), replacement(0));
}

// Each call passes one null and two valid arguments, so each argument is tested by itself.
TEST(RedirectImports, NullArgumentsGiveFalse) {
    SyntheticImage image;
    EXPECT_FALSE(redirect_imports(nullptr, "KERNEL32.DLL", kTestTable));
    EXPECT_FALSE(redirect_imports(image.module(), nullptr, kTestTable));
    EXPECT_FALSE(redirect_imports(image.module(), "KERNEL32.DLL", nullptr));
}

// The order matters beyond this test: OwnFileImportsPointAtTheReplacements pairs row i with its
// own list of import slots. Row 5, with both members null, is the end mark.
TEST(RedirectionTable, NamesTheFiveReplacementsInOrder) {
    EXPECT_STREQ(kRedirectionTable[0].name, "ReadFile");
    EXPECT_EQ(kRedirectionTable[0].replacement, reinterpret_cast<void*>(&vf_ReadFile));
    EXPECT_STREQ(kRedirectionTable[1].name, "CloseHandle");
    EXPECT_EQ(kRedirectionTable[1].replacement, reinterpret_cast<void*>(&vf_CloseHandle));
    EXPECT_STREQ(kRedirectionTable[2].name, "CreateFileA");
    EXPECT_EQ(kRedirectionTable[2].replacement, reinterpret_cast<void*>(&vf_CreateFileA));
    EXPECT_STREQ(kRedirectionTable[3].name, "GetFileType");
    EXPECT_EQ(kRedirectionTable[3].replacement, reinterpret_cast<void*>(&vf_GetFileType));
    EXPECT_STREQ(kRedirectionTable[4].name, "SetFilePointer");
    EXPECT_EQ(kRedirectionTable[4].replacement, reinterpret_cast<void*>(&vf_SetFilePointer));
    EXPECT_EQ(kRedirectionTable[5].name, nullptr);
    EXPECT_EQ(kRedirectionTable[5].replacement, nullptr);
}

}  // namespace

// The test program's own import address table entries, as the linker names them.
extern void* imp_CreateFileA __asm__("__imp__CreateFileA@28");
// The variable is the import slot itself: reading it gives the current target, and its address is
// the place the walk patches. The number after @ is the size of the arguments in bytes, here five
// of 4. The declarations stand outside the unnamed namespace because names inside it have internal
// linkage and could not refer to the linker's symbols.
extern void* imp_ReadFile __asm__("__imp__ReadFile@20");
extern void* imp_SetFilePointer __asm__("__imp__SetFilePointer@16");
extern void* imp_GetFileType __asm__("__imp__GetFileType@4");
extern void* imp_CloseHandle __asm__("__imp__CloseHandle@4");
extern void* imp_GetCurrentProcessId __asm__("__imp__GetCurrentProcessId@0");
extern void* imp_VirtualProtect __asm__("__imp__VirtualProtect@16");

namespace {

// Does for any address what SyntheticImage::protection_of does for an RVA; used on the program's
// own import slots.
DWORD protection_of(const void* p) {
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(p, &info, sizeof info);
    return info.Protect;
}

// Must keep the calling convention and the empty parameter list of GetCurrentProcessId, since
// callers reach it through that function's slot.
DWORD WINAPI fake_process_id() {
    return 0x1234567;
}

// A call through the import slot as it stands now: the compiler takes import
// slots for constants and may reuse an address it loaded before the patch.
DWORD call_process_id_import() {
    using Function = DWORD(WINAPI*)();
    // The volatile access forces a fresh load of the slot on each call, so the same function
    // reaches the fake after the patch and the real one after the restore.
    return reinterpret_cast<Function>(*static_cast<void* volatile*>(&imp_GetCurrentProcessId))();
}

TEST(RedirectImports, OwnImportTableIsPatchedAndKeepsItsProtection) {
    const HMODULE self = GetModuleHandleA(nullptr);
    // Read before the patch, as it is the value that the second walk puts back.
    void* const real = imp_GetCurrentProcessId;
    const DWORD protection = protection_of(&imp_GetCurrentProcessId);
    const DWORD real_id = call_process_id_import();

    const Redirection fake[] = {{"GetCurrentProcessId", reinterpret_cast<void*>(&fake_process_id)},
                                {nullptr, nullptr}};
    // The library name is in lower case here and in upper case for the restore, so both spellings
    // have to match the program's own descriptor.
    ASSERT_TRUE(redirect_imports(self, "kernel32.dll", fake));
    EXPECT_EQ(imp_GetCurrentProcessId, reinterpret_cast<void*>(&fake_process_id));
    EXPECT_EQ(call_process_id_import(), 0x1234567u);
    EXPECT_EQ(protection_of(&imp_GetCurrentProcessId), protection);

    const Redirection back[] = {{"GetCurrentProcessId", real}, {nullptr, nullptr}};
    // Puts the real function back so that the rest of the test program does not get the fake id.
    // The checks in between are EXPECTs, which do not end the test before this line.
    ASSERT_TRUE(redirect_imports(self, "KERNEL32.DLL", back));
    EXPECT_EQ(call_process_id_import(), real_id);
}

// What the walk asks VirtualProtect for, seen through the test program's own
// import entry for it.
std::vector<DWORD> g_protections_asked;
using VirtualProtectFunction = BOOL(WINAPI*)(void*, SIZE_T, DWORD, DWORD*);
// Has to be set before the import slot is redirected. The recorder must call through this pointer,
// because a call through the import would lead back into the recorder without end.
VirtualProtectFunction g_real_virtual_protect;  // this program's own calls lead here meanwhile
BOOL WINAPI recording_virtual_protect(void* address, SIZE_T size, DWORD protection,
                                      DWORD* old_protection) {
    // Notes the request and then passes it on unchanged, so the page protection really changes and
    // the walk can write.
    g_protections_asked.push_back(protection);
    return g_real_virtual_protect(address, size, protection, old_protection);
}

// Redirects the program's own VirtualProtect import to the recorder, walks a synthetic image and
// puts the import back. The order of the requests then shows which protection the page had while
// each slot was written.
TEST(RedirectImports, ExecutableTablePageKeepsItsExecuteRight) {
    const HMODULE self = GetModuleHandleA(nullptr);
    void* const real = imp_VirtualProtect;
    g_real_virtual_protect = reinterpret_cast<VirtualProtectFunction>(real);
    const Redirection record[] = {
        {"VirtualProtect", reinterpret_cast<void*>(&recording_virtual_protect)},
        {nullptr, nullptr}};
    const Redirection back[] = {{"VirtualProtect", real}, {nullptr, nullptr}};
    struct Case {
        DWORD page;
        DWORD asked;  // while the entry is written
    } cases[] = {
        {PAGE_READONLY, PAGE_READWRITE},
        {PAGE_READWRITE, PAGE_READWRITE},
        {PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE},
        {PAGE_EXECUTE_READWRITE, PAGE_EXECUTE_READWRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        SyntheticImage image;
        // Done before the recorder is installed, so this request does not appear in the list.
        image.protect(kAddressTable, c.page);
        ASSERT_TRUE(redirect_imports(self, "KERNEL32.DLL", record));
        // Installing the recorder is itself a walk that changes protections, and the requests it
        // makes after its slot is written may already have been recorded.
        g_protections_asked.clear();
        const bool redirected = redirect_imports(image.module(), "KERNEL32.DLL", kTestTable);
        // Copied before the restore, which is another walk through the recorder and would add its
        // own requests to the list.
        const std::vector<DWORD> asked = g_protections_asked;
        // The recorder is removed before the checks on the synthetic image, because a failing
        // ASSERT there would end the test with the import still redirected.
        ASSERT_TRUE(redirect_imports(self, "KERNEL32.DLL", back));
        EXPECT_TRUE(redirected);
        // For each of the five entries: made writable, then given back its protection.
        ASSERT_EQ(asked.size(), 10u);
        // Requests come in pairs, one pair per replaced slot: i = 4 and 5 belong to CreateFileA,
        // the third entry.
        for (size_t i = 0; i < asked.size(); i += 2) {
            EXPECT_EQ(asked[i], c.asked);
            EXPECT_EQ(asked[i + 1], c.page);
        }
        EXPECT_EQ(image.protection_of(kAddressTable), c.page);
    }
}

TEST(RedirectImports, OwnFileImportsPointAtTheReplacements) {
    const HMODULE self = GetModuleHandleA(nullptr);
    // Same order as kRedirectionTable, since the loops below use one index for both.
    void** const slots[] = {&imp_ReadFile, &imp_CloseHandle, &imp_CreateFileA, &imp_GetFileType,
                            &imp_SetFilePointer};
    // Six rows for five functions: the last stays null and ends the table.
    Redirection back[6] = {};
    DWORD protections[5];
    for (int i = 0; i < 5; ++i) {
        // Keeps the present target of each slot under the same name, so that the second walk
        // undoes the first.
        back[i] = {kRedirectionTable[i].name, *slots[i]};
        protections[i] = protection_of(slots[i]);
    }

    // Nothing between the two calls may use the five functions: the
    // replacements themselves reach the system through these very entries.
    const bool redirected = redirect_imports(self, "KERNEL32.DLL", kRedirectionTable);
    // The patched values are only copied into a local array here; comparing them, and any message
    // that might print, waits until the slots are restored.
    void* seen[5];
    for (int i = 0; i < 5; ++i) seen[i] = *slots[i];
    const bool restored = redirect_imports(self, "KERNEL32.DLL", back);

    // Both results are checked only now, since an ASSERT between the two walks could leave the
    // test with the five imports still redirected.
    ASSERT_TRUE(redirected);
    ASSERT_TRUE(restored);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(kRedirectionTable[i].name);
        EXPECT_EQ(seen[i], kRedirectionTable[i].replacement);
        EXPECT_EQ(*slots[i], back[i].replacement);
        EXPECT_EQ(protection_of(slots[i]), protections[i]);
    }
}

}  // namespace
