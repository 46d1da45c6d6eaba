// The seam's check that new page tables have the right encryption bit. It is assembly because the stack is unusable
// while the tables may be wrong.
#include "runtime/assembly_constants.inc"

// 64-bit mode. RDI = the new top-level table, RSI = a scratch word. Returns only if a random word stored there reads the
// same through the new tables. Clobbers RAX, RCX, RDX and R8.
    .text
    .code64
    .globl expect_same_view_through
expect_same_view_through:
    // Global translations would outlast the change of CR3.
    mov     %cr4, %r8
    mov     %r8, %rax
    and     $~cr4_global_pages, %rax
    mov     %rax, %cr4

1:  rdrand  %rax
    jnc     1b
    mov     %rax, (%rsi)

    mov     %cr3, %rcx
    mov     %rdi, %cr3
    mov     (%rsi), %rdx
    mov     %rcx, %cr3
    mov     %r8, %cr4
    cmp     %rax, %rdx
    jne     .Lwrong_bit
    ret

    // With the stack in an unmapped page, no interrupt that the hypervisor injects can bring the guest back.
.Lwrong_bit:
    mov     $-page_size, %rsp
2:  hlt
    jmp     2b
