/*
 * uint32_t call_compiled(ScriptCompiler* compiler, uintptr_t function, ...)
 *
 * Calls a compiled script function as a C caller would and gives back its
 * result, with EBX, ECX, EDX, ESI, EDI and EBP as the caller left them.
 *
 * The script arguments must reach the function exactly where a C call puts
 * them, right above the return address, so nothing of this routine may stay on
 * the stack between them and the call: the return address and the two leading
 * arguments are taken off the stack, and the registers go into a 24-byte heap
 * block of their own (one per call, so calls on several threads and nested
 * calls never share it):
 *
 *   word 0  return address of the caller
 *   word 1  EBX
 *   word 2  ECX
 *   word 3  EDX
 *   word 4  ESI
 *   word 5  EDI
 *
 * While the function runs, EDI holds the block and ESI the compiler address;
 * generated code never touches EDI and leaves EBP as it found it.
 *
 * When call_compiled_watch is set (a fault guard is on), it is told the save
 * block, ESP and EBP right before the function is entered, so that a fault in
 * the function can be resumed at call_compiled_resume.
 *
 * A null function address, or a save block the heap refuses, gives 0 without
 * any call and with the stack untouched. The null test comes first, so such a
 * call costs no heap traffic and has no block to give back.
 */

        .intel_syntax noprefix
        .text
        .globl  _call_compiled
        .def    _call_compiled; .scl 2; .type 32; .endef
        .p2align 4
_call_compiled:
        /* [esp] return address, [esp+4] compiler, [esp+8] function, [esp+12] arguments */
        cmp     dword ptr [esp + 8], 0
        je      .Lrefuse                    /* null function: nothing to call */

        push    ebx                         /* rt_malloc may change ECX and EDX; */
        push    ecx                         /* EBX is kept too, so every register */
        push    edx                         /* the block will hold is the caller's */
        push    24
        call    _rt_malloc                  /* zero-filled save block, or 0 */
        add     esp, 4
        pop     edx
        pop     ecx
        pop     ebx
        test    eax, eax
        jz      .Lrefuse                    /* no block: EAX is already 0 */

        mov     [eax + 4], ebx              /* word 1: EBX */
        mov     [eax + 8], ecx              /* word 2: ECX */
        mov     [eax + 12], edx             /* word 3: EDX */
        mov     [eax + 16], esi             /* word 4: ESI */
        mov     [eax + 20], edi             /* word 5: EDI */
        mov     edi, eax                    /* EDI leads back to the block */

        pop     dword ptr [edi]             /* word 0: return address */
        pop     esi                         /* compiler address, carried through */
        pop     ecx                         /* function address */
        mov     eax, [_call_compiled_watch] /* a fault guard's watch, or 0 */
        test    eax, eax
        jz      .Lenter
        push    ecx                         /* the function, kept across the watch */
        lea     edx, [esp + 4]              /* ESP at the call below */
        push    ebp
        push    edx
        push    edi
        call    eax                         /* watch(save block, ESP, EBP); keeps EDI, ESI */
        add     esp, 12
        pop     ecx
.Lenter:
        call    ecx                         /* arguments now lie as a C callee expects */

.Lreturned:
        push    eax                         /* result, where the function address was */
        push    esi                         /* compiler address */
        push    dword ptr [edi]             /* return address: the caller's frame is whole again */
        push    eax                         /* result, kept across the release of the block */

        mov     ebx, [edi + 4]              /* caller's EBX */
        mov     ecx, [edi + 8]              /* caller's ECX */
        mov     edx, [edi + 12]             /* caller's EDX */
        mov     esi, [edi + 16]             /* caller's ESI */
        push    ebx                         /* rt_free may change ECX and EDX; */
        push    ecx                         /* EBX is kept as on the way in */
        push    edx
        push    edi                         /* argument: the save block */
        mov     edi, [edi + 20]             /* caller's EDI, read before the block goes */
        call    _rt_free                    /* keeps EDI, ESI and EBP as any C function */
        add     esp, 4
        pop     edx
        pop     ecx
        pop     ebx

        pop     eax                         /* the result */
        ret                                 /* the caller removes its arguments */

.Lrefuse:
        xor     eax, eax
        ret

/*
 * A fault guard resumes a faulted call here, with ESP as it was at the call,
 * EDI the save block and EAX the head of the exception chain at that moment
 * (frames the faulted code left behind are dropped); the call then ends as if
 * the function had returned 0.
 */
        .globl  _call_compiled_resume
        .p2align 4
_call_compiled_resume:
        mov     fs:[0], eax
        xor     eax, eax
        jmp     .Lreturned

        .data
        .globl  _call_compiled_watch
        .p2align 2
_call_compiled_watch:
        .long   0
