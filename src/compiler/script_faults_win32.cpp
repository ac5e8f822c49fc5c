// Fault containment for compiled script code.
//
// call_contained keeps a record of the call on its own stack and makes it the
// thread's current one (through a TLS slot). call_compiled, just before it
// enters the function, tells the watch where its save block is and what ESP,
// EBP and the exception chain are at that moment. A vectored handler, first in
// line, takes a fault of the current record's script and resumes at
// call_compiled_resume with exactly those values: call_compiled then finishes
// as if the function had returned 0, restoring the caller's registers and
// giving its save block back.
//
// The outermost contained call of a thread runs on a stack of the module's
// own, as a fiber runs on its stack: the thread's stack fields in its
// information block name that stack for the time of the call, with a
// guarantee of kStackGuarantee bytes, so that a stack overflow of the script
// leaves that much room for the exception's dispatch and the handler; the
// exception chain is empty for the call. Every door from the script into the
// system checks the room left on that stack first (runtime/script_stack.h),
// so an overflow is taken only where the script's own code or a builtin ran
// out of stack, never inside a system function: the containment unwinds only
// frames of the script and of this module. A stack that overflowed is thrown
// away; the thread takes a fresh one for its next call.
#include <windows.h>

#include <cstring>

#include "compiler/confined_traps.h"
#include "compiler/script_compiler.h"
#include "compiler/script_faults.h"
#include "compiler/system_libraries.h"
#include "runtime/builtins.h"
#include "runtime/script_stack.h"

extern "C" {
// Called by call_compiled, when set, right before it calls the function.
extern void (*call_compiled_watch)(void* save_block, uintptr_t esp, uintptr_t ebp);
// Where a contained fault resumes: ESP as at the call, EDI the save block,
// EAX the exception chain head to put back.
void call_compiled_resume();
// Calls body(context) with ESP at `top`, and comes back on the caller's stack.
uint32_t run_on_stack(uintptr_t top, uint32_t (*body)(void*), void* context);
}

__asm__(
    ".text\n"
    "_run_on_stack:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    movl 12(%ebp), %eax\n"  // body
    "    movl 16(%ebp), %edx\n"  // context
    "    movl 8(%ebp), %esp\n"   // the other stack
    "    pushl %edx\n"
    "    call *%eax\n"
    "    movl %ebp, %esp\n"  // body kept EBP, as any C function
    "    popl %ebp\n"
    "    ret\n");

namespace {

// Generous beside what scripts need; address space only, until it is used.
constexpr uint32_t kStackReserve = 2u * 1024 * 1024;
constexpr uint32_t kStackFirstCommit = 64u * 1024;
constexpr uint32_t kStackGuarantee = 64u * 1024;
constexpr uint32_t kPage = 4096;

struct ScriptStack;

struct ContainedCall {
    ContainedCall* outer;  // the thread's enclosing contained call, or null
    const ScriptCompiler* compiler;
    uintptr_t function;
    bool armed;  // call_compiled has reported the values below
    void* save_block;
    uintptr_t esp;
    uintptr_t ebp;
    uintptr_t exception_chain;
    bool faulted;
    ScriptFault fault;
    ScriptStack* stack;  // the script stack the call runs on, or null
};

DWORD g_slot = TLS_OUT_OF_INDEXES;        // the current ContainedCall
DWORD g_copy_slot = TLS_OUT_OF_INDEXES;   // set while memcpy's library copy runs
DWORD g_stack_slot = TLS_OUT_OF_INDEXES;  // the thread's ScriptStack
void* g_handler = nullptr;
// The module (or program) that holds the builtins.
uintptr_t g_builtins_start = 0;
uintptr_t g_builtins_end = 0;

// Every script stack of every thread, so that the stop can give them back.
ScriptStack* g_stacks = nullptr;
volatile LONG g_stacks_lock = 0;

class SpinLock {
  public:
    explicit SpinLock(volatile LONG* lock) : lock_(lock) {
        while (InterlockedExchange(lock_, 1) != 0) Sleep(0);
    }
    ~SpinLock() { InterlockedExchange(lock_, 0); }
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

  private:
    volatile LONG* lock_;
};

// TlsGetValue clears the last error; the host must not see that.
void* thread_value(DWORD slot) {
    const DWORD error = GetLastError();
    void* value = TlsGetValue(slot);
    SetLastError(error);
    return value;
}

ContainedCall* current_call() {
    return static_cast<ContainedCall*>(thread_value(g_slot));
}

// The thread's information block, which FS points at on i386.
NT_TIB* thread_block() {
    NT_TIB* tib;
    __asm__("movl %%fs:0x18, %0" : "=r"(tib));
    return tib;
}

// The stack fields of the thread's information block that a fiber switch
// changes: the stack's top and committed limit, its reservation, the room
// an overflow leaves, and the exception chain.
struct StackFields {
    uintptr_t top;
    uintptr_t limit;
    uintptr_t reservation;
    uint32_t guarantee;
    uintptr_t exception_chain;
};
constexpr uint32_t kReservationOffset = 0xE0C;
constexpr uint32_t kGuaranteeOffset = 0xF78;
constexpr uintptr_t kChainEnd = 0xFFFFFFFFu;

StackFields stack_fields() {
    uint8_t* tib = reinterpret_cast<uint8_t*>(thread_block());
    StackFields f;
    f.top = reinterpret_cast<uintptr_t>(reinterpret_cast<NT_TIB*>(tib)->StackBase);
    f.limit = reinterpret_cast<uintptr_t>(reinterpret_cast<NT_TIB*>(tib)->StackLimit);
    f.reservation = *reinterpret_cast<volatile uintptr_t*>(tib + kReservationOffset);
    f.guarantee = *reinterpret_cast<volatile uint32_t*>(tib + kGuaranteeOffset);
    f.exception_chain = reinterpret_cast<uintptr_t>(reinterpret_cast<NT_TIB*>(tib)->ExceptionList);
    return f;
}

void set_stack_fields(const StackFields& f) {
    uint8_t* tib = reinterpret_cast<uint8_t*>(thread_block());
    NT_TIB* nt = reinterpret_cast<NT_TIB*>(tib);
    *reinterpret_cast<volatile uint32_t*>(tib + kGuaranteeOffset) = f.guarantee;
    *reinterpret_cast<volatile uintptr_t*>(tib + kReservationOffset) = f.reservation;
    nt->StackLimit = reinterpret_cast<void*>(f.limit);
    nt->StackBase = reinterpret_cast<void*>(f.top);
    nt->ExceptionList = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(f.exception_chain);
}

// A stack of the module's own. The record lies at its top, under the mark.
struct ScriptStack {
    uint8_t* base;    // the reservation
    uintptr_t limit;  // the lower end of its committed part, as the system grew it
    ScriptStack* next;
    volatile bool spent;  // it overflowed: thrown away after the outermost call
    StackFields own;      // the thread's own fields while a call runs on it
};

uintptr_t exception_chain_head() {
    return reinterpret_cast<uintptr_t>(thread_block()->ExceptionList);
}

bool on_script_stack() {
    const uintptr_t top = stack_fields().top;
    return *reinterpret_cast<const uintptr_t*>(top - sizeof(uintptr_t)) == script_stack_mark();
}

// The top of the reservation holds the mark, then the record.
uintptr_t stack_top(const ScriptStack* stack) {
    return reinterpret_cast<uintptr_t>(stack->base) + kStackReserve;
}

// A fresh stack: the top committed, a guard page under it, the rest
// reserved, committed by the system as the stack grows.
ScriptStack* make_stack() {
    uint8_t* base =
        static_cast<uint8_t*>(VirtualAlloc(nullptr, kStackReserve, MEM_RESERVE, PAGE_READWRITE));
    if (base == nullptr) return nullptr;
    uint8_t* committed = base + kStackReserve - kStackFirstCommit;
    if (VirtualAlloc(committed, kStackFirstCommit, MEM_COMMIT, PAGE_READWRITE) == nullptr ||
        VirtualAlloc(committed - kPage, kPage, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD) ==
            nullptr) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    uintptr_t* mark = reinterpret_cast<uintptr_t*>(base + kStackReserve) - 1;
    *mark = script_stack_mark();
    ScriptStack* stack = reinterpret_cast<ScriptStack*>(mark) - 1;
    stack->base = base;
    stack->limit = reinterpret_cast<uintptr_t>(committed);
    stack->next = nullptr;
    stack->spent = false;
    SpinLock locked(&g_stacks_lock);
    stack->next = g_stacks;
    g_stacks = stack;
    return stack;
}

void unlink_stack(ScriptStack* stack) {
    SpinLock locked(&g_stacks_lock);
    for (ScriptStack** p = &g_stacks; *p != nullptr; p = &(*p)->next) {
        if (*p == stack) {
            *p = stack->next;
            return;
        }
    }
}

void free_stack(ScriptStack* stack) {
    unlink_stack(stack);
    VirtualFree(stack->base, 0, MEM_RELEASE);
}

// The thread's stack, made on its first contained call; null when no
// memory can be had (the call then runs on the thread's own stack).
ScriptStack* thread_stack() {
    ScriptStack* stack = static_cast<ScriptStack*>(thread_value(g_stack_slot));
    if (stack != nullptr) return stack;
    stack = make_stack();
    if (stack != nullptr) TlsSetValue(g_stack_slot, stack);
    return stack;
}

void watch(void* save_block, uintptr_t esp, uintptr_t ebp) {
    ContainedCall* call = current_call();
    // Only the call_compiled that call_contained made: any call nested inside
    // it has no record of its own and is covered by the outer one.
    if (call == nullptr || call->armed) return;
    call->save_block = save_block;
    call->esp = esp;
    call->ebp = ebp;
    call->exception_chain = exception_chain_head();
    call->armed = true;
}

bool is_fault(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_STACK_OVERFLOW:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return true;
        default:
            return false;
    }
}

bool in_image(const ContainedCall& call, uintptr_t at) {
    const uintptr_t image = reinterpret_cast<uintptr_t>(call.compiler->image);
    return image != 0 && at - image < call.compiler->image_size;
}

// The generated call of a system function is `call eax` (FF D0): the gate
// is jumped to with the script's return address on top of the stack.
constexpr uint32_t kCallEaxSize = 2;

LONG CALLBACK contain_fault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (!is_fault(record->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    ContainedCall* call = current_call();
    if (call == nullptr || !call->armed || call->faulted) return EXCEPTION_CONTINUE_SEARCH;
    uintptr_t at = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    DWORD code = record->ExceptionCode;
    CONTEXT* context = info->ContextRecord;
    const bool in_copy = thread_value(g_copy_slot) != nullptr;
    const bool in_builtin = (at >= g_builtins_start && at < g_builtins_end) || in_copy;
    if (!in_image(*call, at) && !in_builtin) return EXCEPTION_CONTINUE_SEARCH;
    if (in_copy) TlsSetValue(g_copy_slot, nullptr);

    if (code == EXCEPTION_ILLEGAL_INSTRUCTION &&
        at == reinterpret_cast<uintptr_t>(&rt_stack_refusal)) {
        // A refused door: the script ran out of stack on its way into the
        // system. The script's place is the call it made, when it came
        // straight from the script.
        code = EXCEPTION_STACK_OVERFLOW;
        const uintptr_t back = *reinterpret_cast<const uintptr_t*>(context->Esp);
        if (in_image(*call, back - kCallEaxSize)) at = back - kCallEaxSize;
    }
    if (code == EXCEPTION_STACK_OVERFLOW) {
        for (ContainedCall* c = call; c != nullptr; c = c->outer) {
            if (c->stack != nullptr) c->stack->spent = true;
        }
    }
    const uintptr_t image = reinterpret_cast<uintptr_t>(call->compiler->image);
    call->faulted = true;
    call->fault =
        ScriptFault{code, at, call->function,
                    in_image(*call, at) ? static_cast<uint32_t>(at - image) : kOutsideImage};
    context->Esp = static_cast<DWORD>(call->esp);
    context->Ebp = static_cast<DWORD>(call->ebp);
    context->Edi = static_cast<DWORD>(reinterpret_cast<uintptr_t>(call->save_block));
    context->Eax = static_cast<DWORD>(call->exception_chain);
    context->Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&call_compiled_resume));
    context->EFlags &= ~0x400u;  // the direction flag, as a C caller expects it
    return EXCEPTION_CONTINUE_EXECUTION;
}

// After a stack overflow on the thread's own stack (no script stack could be
// had) the page that was the guard page is an ordinary one: the stack has no
// guard left, and the next overflow would end the process without any
// handler. The lowest committed page becomes the guard again.
void restore_stack_guard() {
    NT_TIB* tib = thread_block();
    MEMORY_BASIC_INFORMATION page;
    if (VirtualQuery(tib->StackLimit, &page, sizeof page) != sizeof page) return;
    if (page.State != MEM_COMMIT || (page.Protect & PAGE_GUARD) != 0) return;
    DWORD old = 0;
    VirtualProtect(tib->StackLimit, 1, PAGE_READWRITE | PAGE_GUARD, &old);
}

bool find_builtins_module() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&rt_malloc), &module)) {
        return false;
    }
    const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS32* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    g_builtins_start = reinterpret_cast<uintptr_t>(base);
    g_builtins_end = g_builtins_start + nt->OptionalHeader.SizeOfImage;
    return true;
}

struct PlainCall {
    ScriptCompiler* compiler;
    uintptr_t function;
    const uint32_t* args;
    int count;
};

uint32_t plain_call(void* context) {
    const PlainCall& c = *static_cast<const PlainCall*>(context);
    const uint32_t* a = c.args;
    if (c.compiler->confined) return call_confined(c.compiler, c.function, a, c.count);
    switch (c.count) {
        case 0:
            return call_compiled(c.compiler, c.function);
        case 1:
            return call_compiled(c.compiler, c.function, a[0]);
        case 2:
            return call_compiled(c.compiler, c.function, a[0], a[1]);
        case 3:
            return call_compiled(c.compiler, c.function, a[0], a[1], a[2]);
        default:
            return call_compiled(c.compiler, c.function, a[0], a[1], a[2], a[3]);
    }
}

// The call on `stack`, the thread's stack fields naming it meanwhile.
uint32_t call_on_stack(ScriptStack* stack, PlainCall* call) {
    stack->own = stack_fields();
    const uintptr_t base = reinterpret_cast<uintptr_t>(stack->base);
    set_stack_fields(StackFields{stack_top(stack), stack->limit, base, kStackGuarantee, kChainEnd});
    // Below the record, 16-aligned.
    const uintptr_t top = reinterpret_cast<uintptr_t>(stack) & ~uintptr_t{15};
    const uint32_t value = run_on_stack(top, plain_call, call);
    stack->limit = stack_fields().limit;
    set_stack_fields(stack->own);
    return value;
}

// Stubs that lead the script's calls of system functions through the gate:
// mov eax, function (B8 imm32); jmp rt_system_gate (E9 rel32). They stay for
// the life of the process, as the libraries themselves do: compiled code
// keeps calling them.
constexpr uint32_t kStubSize = 16;
constexpr uint32_t kStubsPerPage = kPage / kStubSize;
struct StubPage {
    uint8_t stubs[kStubsPerPage - 1][kStubSize];
    StubPage* next;
    uint32_t used;
};
static_assert(sizeof(StubPage) <= kPage, "one page of stubs");
StubPage* g_stub_pages = nullptr;
volatile LONG g_stubs_lock = 0;

uint32_t stub_target(const uint8_t* stub) {
    uint32_t target;
    memcpy(&target, stub + 1, sizeof target);
    return target;
}

uint32_t stub_for(uint32_t function) {
    SpinLock locked(&g_stubs_lock);
    for (StubPage* page = g_stub_pages; page != nullptr; page = page->next) {
        for (uint32_t i = 0; i < page->used; ++i) {
            if (stub_target(page->stubs[i]) == function) {
                return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page->stubs[i]));
            }
        }
    }
    StubPage* page = g_stub_pages;
    if (page == nullptr || page->used == kStubsPerPage - 1) {
        page = static_cast<StubPage*>(
            VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
        if (page == nullptr) return 0;
        page->next = g_stub_pages;
        page->used = 0;
        g_stub_pages = page;
    }
    uint8_t* stub = page->stubs[page->used];
    const uint32_t gate = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&rt_system_gate));
    const uint32_t after_jump = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stub + 10));
    const uint32_t distance = gate - after_jump;
    stub[0] = 0xB8;  // mov eax, imm32
    memcpy(stub + 1, &function, 4);
    stub[5] = 0xE9;  // jmp rel32
    memcpy(stub + 6, &distance, 4);
    memset(stub + 10, 0xCC, kStubSize - 10);  // int3
    FlushInstructionCache(GetCurrentProcess(), stub, kStubSize);
    ++page->used;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stub));
}

void free_slots() {
    DWORD* const slots[] = {&g_slot, &g_copy_slot, &g_stack_slot};
    for (DWORD* slot : slots) {
        if (*slot != TLS_OUT_OF_INDEXES) TlsFree(*slot);
        *slot = TLS_OUT_OF_INDEXES;
    }
}

}  // namespace

uint32_t lookup_gated_system_function(const char* name, bool* callee_removes) {
    const uint32_t function = lookup_system_function(name, callee_removes);
    return function != 0 ? stub_for(function) : 0;
}

bool start_containing_script_faults() {
    if (g_handler != nullptr) return true;
    if (!find_builtins_module()) return false;
    g_slot = TlsAlloc();
    g_copy_slot = TlsAlloc();
    g_stack_slot = TlsAlloc();
    if (g_slot != TLS_OUT_OF_INDEXES && g_copy_slot != TLS_OUT_OF_INDEXES &&
        g_stack_slot != TLS_OUT_OF_INDEXES) {
        g_handler = AddVectoredExceptionHandler(1, contain_fault);
    }
    if (g_handler == nullptr) {
        free_slots();
        return false;
    }
    rt_mark_library_copies(g_copy_slot);
    call_compiled_watch = watch;
    return true;
}

void stop_containing_script_faults() {
    if (g_handler == nullptr) return;
    call_compiled_watch = nullptr;
    rt_mark_library_copies(TLS_OUT_OF_INDEXES);
    RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
    // No contained call runs: every thread's stack can go.
    while (g_stacks != nullptr) free_stack(g_stacks);
    free_slots();
}

void release_thread_script_stack() {
    if (g_handler == nullptr) return;
    ScriptStack* stack = static_cast<ScriptStack*>(thread_value(g_stack_slot));
    ContainedCall* call = current_call();
    TlsSetValue(g_slot, nullptr);
    if (stack == nullptr) return;
    TlsSetValue(g_stack_slot, nullptr);
    if (call == nullptr) {
        free_stack(stack);
        return;
    }
    // The thread ends inside a contained call (the script ended it), still
    // running on the script stack: the stack cannot go while it is in use,
    // and the thread's own stack must be named again, for the system frees
    // the stack the fields name when the thread is gone. The exception chain
    // stays: its frames are on the script stack. The script stack is left to
    // the end of the process.
    StackFields fields = stack->own;
    fields.exception_chain = exception_chain_head();
    set_stack_fields(fields);
    unlink_stack(stack);
}

bool call_contained(ScriptCompiler* compiler, uintptr_t function, const uint32_t* args, int count,
                    uint32_t* result, ScriptFault* fault) {
    PlainCall plain = {compiler, function, args, count};
    if (g_handler == nullptr) {
        *result = plain_call(&plain);
        return true;
    }
    ContainedCall call = {};
    call.outer = current_call();
    call.compiler = compiler;
    call.function = function;
    // A call nested in another stays on the stack it is on.
    call.stack = call.outer == nullptr ? thread_stack() : nullptr;
    TlsSetValue(g_slot, &call);
    TlsSetValue(g_copy_slot, nullptr);
    // The record is written behind the compiler's back (by the watch and the
    // handler): it must be read from memory after the call.
    const uint32_t value =
        call.stack != nullptr ? call_on_stack(call.stack, &plain) : plain_call(&plain);
    TlsSetValue(g_slot, call.outer);
    TlsSetValue(g_copy_slot, nullptr);
    const volatile ContainedCall& seen = call;
    if (call.stack != nullptr && call.stack->spent) {
        TlsSetValue(g_stack_slot, nullptr);
        free_stack(call.stack);
    }
    if (!seen.faulted) {
        *result = value;
        return true;
    }
    *fault = const_cast<const ContainedCall&>(call).fault;
    fault->code = confined_fault_code(*compiler, fault->code, fault->address);
    if (fault->code == EXCEPTION_STACK_OVERFLOW && !on_script_stack()) restore_stack_guard();
    *result = 0;
    return false;
}
