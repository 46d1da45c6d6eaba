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
