#include "tests/support/efi_loaders/entry_32.hpp"

namespace test_loader {
namespace {

struct [[gnu::packed]] descriptor_table_register {
    u16 limit;
    u32 base;
};

// Keeps the firmware's descriptors at their selectors, so that the segment registers stay valid, and adds empty ones.
void load_descriptor_table_of_16_byte_multiple() {
    descriptor_table_register firmware;
    asm volatile("sgdt %0" : "=m"(firmware));
    const usize size = firmware.limit + 1;
    const usize own_size = align_up(size, 16);
    u8* table = allocate(own_size);
    __builtin_memcpy(table, pointer_at(firmware.base), size);
    const descriptor_table_register own{u16(own_size - 1), u32(address_of(table))};
    asm volatile("lgdt %0" : : "m"(own));
}

// The value of ESP modulo 16 at the entry's first instruction.
u32 stack_alignment() {
    constexpr u32 as_from_c = 12;
    return number_in_file(u"stack.txt", as_from_c);
}

// cdecl: (entry, alignment, image handle, system table, record).
[[gnu::naked]] status call_at_alignment(const u8*, u32, handle, const void*, const void*) {
    asm("push   %ebp\n\t"
        "mov    %esp, %ebp\n\t"
        "and    $-16, %esp\n\t"
        "sub    $32, %esp\n\t"
        "mov    12(%ebp), %eax\n\t"
        "add    $4, %eax\n\t" // for the return address
        "and    $15, %eax\n\t"
        "add    %eax, %esp\n\t"
        "mov    16(%ebp), %eax\n\t"
        "mov    %eax, (%esp)\n\t"
        "mov    20(%ebp), %eax\n\t"
        "mov    %eax, 4(%esp)\n\t"
        "mov    24(%ebp), %eax\n\t"
        "mov    %eax, 8(%esp)\n\t"
        "call   *8(%ebp)\n\t"
        "leave\n\t"
        "ret");
}

} // namespace

status call_entry_32(const u8* entry, const void* record) {
    const u32 alignment = stack_alignment();
    load_descriptor_table_of_16_byte_multiple();
    return call_at_alignment(entry, alignment, own_handle, system_table, record);
}

} // namespace test_loader
