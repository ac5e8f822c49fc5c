#pragma once
// The memory of a confined script: one region whose addresses the script sees
// as offsets from its base. Confined code keeps the base in EBX and masks every
// computed offset with the region's mask before it adds the base, so an offset
// the script makes up lands inside the region however large it is.
//
//   base - 4096   control page, read-only: the words below the base (kControl*)
//   0             null zone, no access: a null pointer still faults
//   kSandboxStackLow .. kSandboxStackTop
//                 the script's stack (the zone below it is headroom for the
//                 frames of the builtins and of the fault dispatch)
//   kSandboxDataOffset
//                 the script's globals and string literals, then its heap
//   size          guard page, no access: a word straddling the end faults
//
// The region's size is a power of two. Offsets stay valid when the region is
// moved to a larger one between calls (sandbox_make_room), since the mask only
// grows. Every region of the process is counted against one budget of address
// space (kSandboxAddressBudget); the heap's pages are committed as it grows and
// given back when it shrinks (sandbox_trim).
//
// Return addresses and saved frame pointers of confined code live on the
// region's shadow stack, in module memory that no offset reaches.

#include <cstdint>

constexpr uint32_t kSandboxPage = 4096;
constexpr uint32_t kSandboxNullZone = 0x10000;
constexpr uint32_t kSandboxStackLow = 0x20000;
constexpr uint32_t kSandboxStackTop = 0x60000;
constexpr uint32_t kSandboxDataOffset = 0x60000;
// Bytes of parameters a confined function may have: they lie above its frame
// pointer and must stay inside the region.
constexpr uint32_t kSandboxMostParameters = 256;
// The smallest region, and the address space all regions share.
constexpr uint32_t kSandboxLeastSize = 2u << 20;
constexpr uint32_t kSandboxAddressBudget = 128u << 20;
// The largest file a confined script is given.
constexpr uint32_t kSandboxLargestFile = 16u << 20;
// Steps (function entries and loop back-edges) a confined call may take.
constexpr uint32_t kSandboxStepBudget = 1u << 30;

// Words of the control page, by their displacement from the base.
enum : int32_t {
    kControlMask = -4,        // size - 1
    kControlStackLow = -8,    // kSandboxStackLow
    kControlStackSpan = -12,  // kSandboxStackTop - kSandboxStackLow
    kControlCodeStart = -16,  // absolute address of the script's code
    kControlCodeSize = -20,   // its bytes
    kControlEntries = -24,    // absolute address of its entry bitmap (bit n: code offset n)
    kControlSandbox = -28,    // the Sandbox itself, for the checked builtins
};

struct SandboxBlock {
    uint32_t offset;
    uint32_t size;
    bool live;
};

struct Sandbox {
    uint32_t saved_esp;     // first: the entry keeps the caller's stack pointer here
    uint32_t steps_left;    // second: what the last call that returned left of its budget
    uint8_t* base;          // null until the region is made (sandbox_open)
    uint32_t size;          // power of two
    uint32_t reserved;      // address space held: control page, region and guard
    uint32_t committed;     // offsets below this are committed (from the null zone up)
    uint8_t* shadow;        // the shadow stack, taken with the region
    uint32_t data_size;     // globals and literals at kSandboxDataOffset
    uint8_t* pending_data;  // their bytes, in module memory until the region is made
    // Code of the script, for the control page.
    uint32_t code_start;
    uint32_t code_size;
    uint32_t entries;
    // The heap: blocks in offset order from heap_start; heap_top is the end
    // of the last one.
    uint32_t heap_start;
    uint32_t heap_top;
    SandboxBlock* blocks;
    uint32_t block_count;
    uint32_t block_capacity;
    // Held by whoever hands the script its arguments, calls it and takes its
    // results (the serve step): the region may move and the heap's table
    // change only while no call of the script runs.
    volatile long in_use;
};

// A sandbox for a script with `data_size` bytes of data (copied) and room
// for `heap_bytes` of heap, or null when the memory or the budget refuses.
// The region's address space is counted against the budget at once; its pages
// and the shadow stack are made by sandbox_open, at the first use.
Sandbox* sandbox_create(const uint8_t* data, uint32_t data_size, uint32_t heap_bytes,
                        uint32_t code_start, uint32_t code_size, uint32_t entries);
// Makes the region (control page, data, shadow stack) if it is not made yet.
// False when the memory refuses; the sandbox is then as it was and holds no
// region, and nothing may be called in it. Only between calls. The heap's
// routines and sandbox_make_room open the sandbox themselves.
bool sandbox_open(Sandbox* sandbox);
void sandbox_destroy(Sandbox* sandbox);
// Makes sure a block of `bytes` can be taken from the heap, moving the region
// to a larger one if needed (only between calls). False when the budget or
// the memory refuses.
bool sandbox_make_room(Sandbox* sandbox, uint32_t bytes);
// Gives back committed heap pages above the heap's top and, when the heap
// allows, moves the region back to a smaller one. Only between calls.
void sandbox_trim(Sandbox* sandbox);

// The heap of the region: a zero-filled block of n bytes, as an offset; 0 when
// it does not fit.
uint32_t sandbox_malloc(Sandbox* sandbox, uint32_t n);
// A block holding a copy of `size` bytes and `zeros` zero bytes after them
// (its rounding too), as sandbox_malloc gives it; the copied part is written
// once, not cleared first.
uint32_t sandbox_malloc_copy(Sandbox* sandbox, const void* bytes, uint32_t size, uint32_t zeros);
// 1 and the block freed when `offset` starts a live block of the heap; else 0.
int32_t sandbox_free(Sandbox* sandbox, uint32_t offset);

// Whether [offset, offset + length) lies in the readable and writable part.
bool sandbox_holds(const Sandbox* sandbox, uint32_t offset, uint32_t length);
// Length of the string at `offset` when its terminator lies in that part,
// else -1.
int32_t sandbox_string_length(const Sandbox* sandbox, uint32_t offset);
// Commits the heap's pages up to `top` (the heap's own use).
bool sandbox_commit_to(Sandbox* sandbox, uint64_t top);
// Address space all regions of the process hold now.
uint32_t sandbox_address_space_in_use();
