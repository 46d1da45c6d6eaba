// The GHCB, a page that guest and hypervisor share, and exits through it (AMD's GHCB specification, chapter 4). The
// hypervisor can rewrite the page at any moment, so each value is read from it once.
#pragma once

#include "cc_guest/sev/vc_context.hpp"

namespace korva {

// By their offsets in the page.
enum class ghcb_field : u32 {
    XSS = 0x140,
    RAX = 0x1f8,
    RCX = 0x308,
    RDX = 0x310,
    RBX = 0x318,
    SW_EXITCODE = 0x390,
    SW_EXITINFO1 = 0x398,
    SW_EXITINFO2 = 0x3a0,
    SW_SCRATCH = 0x3a8,
    XCR0 = 0x3e8,
};

struct alignas(page_size) ghcb_page {
    // Forgets the last request and its answer.
    void begin_request();
    // Marks the field valid.
    void set(ghcb_field field, u64 value);
    // False unless the field is marked valid.
    [[nodiscard]] bool get(ghcb_field field, u64* value) const;

    volatile u64 fields[0x3f0 / sizeof(u64)];
    volatile u64 VALID_BITMAP[2];
    u8 unused_400[0x400];
    u8 SHARED_BUFFER[0x7f0];
    u8 unused_ff0[10];
    volatile u16 PROTOCOL_VERSION;
    volatile u32 GHCB_USAGE;
};
static_assert(offsetof(ghcb_page, SHARED_BUFFER) == 0x800);
static_assert(offsetof(ghcb_page, PROTOCOL_VERSION) == 0xffa);
static_assert(sizeof(ghcb_page) == page_size);

// Hands the page to the hypervisor with these three fields added, and nothing else.
void ghcb_send(ghcb_page* page, u64 exit_code, u64 information_1, u64 information_2);

// The caller has begun the request and set the other fields that it needs.
[[nodiscard]] ghcb_exit_result ghcb_exit_call(ghcb_page* page, vc_context* context, u64 exit_code, u64 information_1,
                                              u64 information_2);
[[nodiscard]] ghcb_exit_result ghcb_result_check(const ghcb_page* page, vc_context* context);

} // namespace korva
