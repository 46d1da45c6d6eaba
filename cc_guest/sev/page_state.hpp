// Turns an SEV-SNP guest's pages private or shared. Usable once the start-up or `snp_guest_probe` has found such a
// guest. Every failure ends the guest.
#pragma once

#include "runtime/types.hpp"

namespace korva {

enum class page_operation : u32 { make_private = 1, make_shared = 2 };

struct page_state_request {
    page_operation operation;
    u64 calling_area_virtual;
    u64 calling_area_physical;
};

void convert_page_msr(u64 virtual_page, u64 physical_page, const page_state_request* request);

// Makes every 4 KiB page of [start, end) private and validates it.
void validate_range_private(u64 start, u64 end);

} // namespace korva
