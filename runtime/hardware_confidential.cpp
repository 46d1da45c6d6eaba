#include "runtime/hardware_confidential.hpp"

// As bytes, for assemblers that do not know them.
#define VMGEXIT ".byte 0xf3, 0x0f, 0x01, 0xd9"
#define PVALIDATE ".byte 0xf2, 0x0f, 0x01, 0xff"
#define RMPADJUST ".byte 0xf3, 0x0f, 0x01, 0xfe"

namespace korva::hw {
namespace {

constexpr u64 cache_line_size = 64;
constexpr u64 size_code_4k = 0;

} // namespace

u64 read_xcr0() {
    u32 low, high;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return join_halves(high, low);
}

void enable_interrupts() {
    asm volatile("sti" : : : "memory");
}

void touch_byte(u64 address) {
    asm volatile("cmpb $0, (%0)" : : "r"(address) : "cc", "memory");
}

void flush_page_from_caches(u64 page) {
    asm volatile("mfence" : : : "memory");
    for (u64 offset = 0; offset < page_size; offset += cache_line_size)
        asm volatile("clflush (%0)" : : "r"(page + offset) : "memory");
}

// One block, since the stack is unusable while the tables may be wrong. After a failure it is made unusable for good,
// so that no interrupt that the hypervisor injects can bring the guest back.
void expect_same_view_through(u64 top_table, u64* scratch) {
    asm volatile(R"(
        mov     %%cr4, %%r8
        mov     %%r8, %%rax
        and     %[all_but_global_pages], %%rax
        mov     %%rax, %%cr4
    1:  rdrand  %%rax
        jnc     1b
        mov     %%rax, (%[scratch])
        mov     %%cr3, %%rcx
        mov     %[top_table], %%cr3
        mov     (%[scratch]), %%rdx
        mov     %%rcx, %%cr3
        mov     %%r8, %%cr4
        cmp     %%rax, %%rdx
        je      3f
        mov     %[last_page], %%rsp
    2:  hlt
        jmp     2b
    3:  )"
                 :
                 : [top_table] "r"(top_table), [scratch] "r"(scratch),
                   [all_but_global_pages] "e"(~u64{cr4_global_pages}), [last_page] "e"(-page_size)
                 : "rax", "rcx", "rdx", "r8", "cc", "memory");
}

void vmgexit() {
    asm volatile(VMGEXIT : : : "memory");
}

void vmgexit_to_svsm(svsm_registers* registers) {
    register u64 r8 asm("r8") = registers->r8;
    register u64 r9 asm("r9") = registers->r9;
    asm volatile(VMGEXIT
                 : "+a"(registers->rax), "+c"(registers->rcx), "+d"(registers->rdx), "+r"(r8), "+r"(r9)
                 : "S"(registers->rsi)
                 : "memory");
    registers->r8 = r8;
    registers->r9 = r9;
}

pvalidate_result pvalidate(u64 page, bool validate) {
    pvalidate_result result;
    asm volatile(PVALIDATE
                 : "=a"(result.status), "=@ccc"(result.unchanged)
                 : "a"(page), "c"(size_code_4k), "d"(u64{validate})
                 : "memory");
    return result;
}

u32 rmpadjust(u64 page, u64 attributes) {
    u32 status;
    asm volatile(RMPADJUST : "=a"(status) : "a"(page), "c"(size_code_4k), "d"(attributes) : "cc", "memory");
    return status;
}

} // namespace korva::hw
