/*
 * uint32_t confined_enter(const ConfinedEntry* entry)
 *
 * Runs a function of a confined compile on the sandbox's own stack. The
 * entry record (confined_call_win32.cpp) holds, by word:
 *
 *   0  the region's base        -> EBX for the whole call
 *   1  the shadow stack         -> ESI
 *   2  the step budget          -> EDI
 *   3  the function
 *   4  the count of arguments
 *   5  the top of the script's stack (absolute)
 *   6  the arguments, first first
 *
 * The caller's ESP is kept in the first word of the Sandbox, the steps the
 * call left in its second (named in the
 * control page at [ebx - 28]), out of the script's reach; the callee-saved
 * registers stay on the caller's stack. call_compiled calls this routine, so
 * a contained fault resumes in call_compiled with its own registers.
 */

        .intel_syntax noprefix
        .text
        .globl  _confined_enter
        .def    _confined_enter; .scl 2; .type 32; .endef
        .p2align 4
_confined_enter:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, [esp + 20]             /* the entry record */
        mov     ebx, [eax]                  /* the region's base */
        mov     ecx, [ebx - 28]             /* the Sandbox */
        mov     [ecx], esp                  /* keeps the caller's stack */
        mov     esi, [eax + 4]
        mov     edi, [eax + 8]
        mov     edx, [eax + 12]
        mov     ecx, [eax + 16]
        mov     esp, [eax + 20]             /* onto the script's stack */
.Lpush:
        test    ecx, ecx
        jz      .Lcall
        dec     ecx
        push    dword ptr [eax + 24 + ecx * 4]
        jmp     .Lpush
.Lcall:
        call    edx
        mov     ecx, [ebx - 28]             /* EBX is the base still: no script code writes it */
        mov     [ecx + 4], edi              /* the steps left, for the budget's figures */
        mov     esp, [ecx]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
