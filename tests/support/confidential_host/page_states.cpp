#include "tests/support/confidential_host/page_states.hpp"

namespace korva::test {

page_state page_states::of(u64 address) const {
    enforce(address < guest_ram_size, "a page outside the RAM is named");
    return states[address / page_size];
}

bool page_states::all_are(page_state state, u64 start, u64 end) const {
    for (u64 page = start; page < end; page += page_size)
        if (of(page) != state)
            return false;
    return true;
}

// No change of state preserves what a page held.
void page_states::set(u64 start, u64 end, page_state state) {
    std::memset(vm.ram.at(start, end - start).data(), 0xdb, end - start);
    std::fill(states.begin() + start / page_size, states.begin() + end / page_size, state);
}

void page_states::forbid(u64 start, u64 end) {
    if (start == end)
        return;
    forbidden[start] = end;
    vm.debugger.add_watchpoint(start, end);
}

void page_states::allow(u64 start, u64 end) {
    while (start < end) {
        const auto [first, last] = *std::prev(forbidden.upper_bound(start));
        forbidden.erase(first);
        vm.debugger.remove_watchpoint(first, last);
        forbid(first, start);
        start = std::min(last, end);
        forbid(start, last);
    }
}

void page_states::leave_unaccepted(u64 start, u64 end) {
    set(start, end, page_state::unaccepted);
    forbid(start, end);
}

void page_states::make_private(u64 page) {
    if (of(page) == page_state::shared)
        forbid(page, page + page_size);
    if (of(page) != page_state::usable)
        set(page, page + page_size, page_state::unvalidated);
}

void page_states::make_shared(u64 page) {
    enforce(of(page) != page_state::usable, "a page is shared while it is still validated");
    if (of(page) != page_state::shared)
        allow(page, page + page_size);
    set(page, page + page_size, page_state::shared);
}

void page_states::set_validated(u64 page, bool validated) {
    if (validated) {
        enforce(of(page) != page_state::usable, "a page is validated twice");
        enforce(of(page) == page_state::unvalidated, "a page is validated before it is private");
        allow(page, page + page_size);
    } else {
        enforce(of(page) == page_state::usable, "a page that is not validated is rescinded");
        forbid(page, page + page_size);
    }
    set(page, page + page_size, validated ? page_state::usable : page_state::unvalidated);
}

void page_states::accept(u64 start, u64 end) {
    enforce(all_are(page_state::unaccepted, start, end), "a page is accepted twice");
    allow(start, end);
    set(start, end, page_state::usable);
}

} // namespace korva::test
