// Fault containment for compiled script code.
//
// call_contained keeps a record of the call on its own stack and makes it the
// thread's current one (through a TLS slot). call_compiled, just before it
// enters the function, tells the watch where its save block is and what ESP,
// EBP and the exception chain are at that moment. A vectored handler, first in
// line, takes a fault of the current record's script and resumes at
// call_compiled_resume with exactly those values: call_compiled then finishes
// as if the function had returned 0, restoring the caller's registers and
// giving its save block back. The handler only reads and writes the record, so
// it needs little stack: after a stack overflow only a few KB are left.
#include <windows.h>

#include "compiler/script_compiler.h"
#include "compiler/script_faults.h"
#include "runtime/builtins.h"

extern "C" {
// Called by call_compiled, when set, right before it calls the function.
extern void (*call_compiled_watch)(void* save_block, uintptr_t esp, uintptr_t ebp);
// Where a contained fault resumes: ESP as at the call, EDI the save block,
// EAX the exception chain head to put back.
void call_compiled_resume();
}

namespace {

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
};

DWORD g_slot = TLS_OUT_OF_INDEXES;
void* g_handler = nullptr;
// The module (or program) that holds the builtins.
uintptr_t g_builtins_start = 0;
uintptr_t g_builtins_end = 0;

ContainedCall* current_call() {
    // TlsGetValue clears the last error; the host must not see that.
    const DWORD error = GetLastError();
    ContainedCall* call = static_cast<ContainedCall*>(TlsGetValue(g_slot));
    SetLastError(error);
    return call;
}

// The thread's information block, which FS points at on i386.
NT_TIB* thread_block() {
    NT_TIB* tib;
    __asm__("movl %%fs:0x18, %0" : "=r"(tib));
    return tib;
}

uintptr_t exception_chain_head() {
    return reinterpret_cast<uintptr_t>(thread_block()->ExceptionList);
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

const uint32_t* context_stack(const EXCEPTION_POINTERS* info) {
    return reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(info->ContextRecord->Esp));
}

// The builtin memcpy leaves large copies to the C library; a fault in there
// is the builtin's when the call from memcpy is among the frames just above:
// the copy nests at most a few calls deep.
bool inside_library_copy(const uint32_t* stack) {
    constexpr int kWordsSearched = 64;
    const uint32_t wanted =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rt_memcpy_library_return));
    const uint32_t* top = static_cast<const uint32_t*>(thread_block()->StackBase);
    for (int i = 0; i < kWordsSearched && stack + i < top; ++i) {
        if (stack[i] == wanted) return true;
    }
    return false;
}

LONG CALLBACK contain_fault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (!is_fault(record->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    ContainedCall* call = current_call();
    if (call == nullptr || !call->armed || call->faulted) return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t at = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    const uintptr_t image = reinterpret_cast<uintptr_t>(call->compiler->image);
    const bool in_image = image != 0 && at - image < call->compiler->image_size;
    const bool in_builtin =
        (at >= g_builtins_start && at < g_builtins_end) || inside_library_copy(context_stack(info));
    if (!in_image && !in_builtin) return EXCEPTION_CONTINUE_SEARCH;

    call->faulted = true;
    call->fault = ScriptFault{record->ExceptionCode, at, call->function,
                              in_image ? static_cast<uint32_t>(at - image) : kOutsideImage};
    CONTEXT* context = info->ContextRecord;
    context->Esp = static_cast<DWORD>(call->esp);
    context->Ebp = static_cast<DWORD>(call->ebp);
    context->Edi = static_cast<DWORD>(reinterpret_cast<uintptr_t>(call->save_block));
    context->Eax = static_cast<DWORD>(call->exception_chain);
    context->Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&call_compiled_resume));
    context->EFlags &= ~0x400u;  // the direction flag, as a C caller expects it
    return EXCEPTION_CONTINUE_EXECUTION;
}

// After a stack overflow the page that was the guard page is an ordinary one:
// the stack has no guard left, and the next overflow would end the process
// without any handler. The lowest committed page becomes the guard again.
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

uint32_t plain_call(ScriptCompiler* compiler, uintptr_t function, const uint32_t* a, int count) {
    switch (count) {
        case 0:
            return call_compiled(compiler, function);
        case 1:
            return call_compiled(compiler, function, a[0]);
        case 2:
            return call_compiled(compiler, function, a[0], a[1]);
        case 3:
            return call_compiled(compiler, function, a[0], a[1], a[2]);
        default:
            return call_compiled(compiler, function, a[0], a[1], a[2], a[3]);
    }
}

}  // namespace

bool start_containing_script_faults() {
    if (g_handler != nullptr) return true;
    if (!find_builtins_module()) return false;
    g_slot = TlsAlloc();
    if (g_slot == TLS_OUT_OF_INDEXES) return false;
    g_handler = AddVectoredExceptionHandler(1, contain_fault);
    if (g_handler == nullptr) {
        TlsFree(g_slot);
        g_slot = TLS_OUT_OF_INDEXES;
        return false;
    }
    call_compiled_watch = watch;
    return true;
}

void stop_containing_script_faults() {
    if (g_handler == nullptr) return;
    call_compiled_watch = nullptr;
    RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
    TlsFree(g_slot);
    g_slot = TLS_OUT_OF_INDEXES;
}

bool call_contained(ScriptCompiler* compiler, uintptr_t function, const uint32_t* args, int count,
                    uint32_t* result, ScriptFault* fault) {
    if (g_handler == nullptr) {
        *result = plain_call(compiler, function, args, count);
        return true;
    }
    ContainedCall call = {};
    call.outer = current_call();
    call.compiler = compiler;
    call.function = function;
    TlsSetValue(g_slot, &call);
    // The record is written behind the compiler's back (by the watch and the
    // handler): it must be read from memory after the call.
    const uint32_t value = plain_call(compiler, function, args, count);
    TlsSetValue(g_slot, call.outer);
    const volatile ContainedCall& seen = call;
    if (!seen.faulted) {
        *result = value;
        return true;
    }
    *fault = const_cast<const ContainedCall&>(call).fault;
    if (fault->code == EXCEPTION_STACK_OVERFLOW) restore_stack_guard();
    *result = 0;
    return false;
}
