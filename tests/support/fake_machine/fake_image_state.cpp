#include "tests/support/fake_machine/fake_image.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

// From fake_image_state.ld and fake_image.S; declared here without the const that the image sees.
extern "C" {
extern volatile korva::u64 image_variables_start[], image_variables_end[];
extern korva::u8 compressed_payload[];
extern korva::payload_description payload;
}

namespace korva::test {
namespace {

// The range includes the sanitiser's red zones between the variables.
[[gnu::no_sanitize_address]] void copy_words(volatile u64* to, const volatile u64* from, usize count) {
    for (usize i = 0; i < count; ++i)
        to[i] = from[i];
}

const std::vector<u64> initial_variables = [] {
    std::vector<u64> words((address_of(image_variables_end) - address_of(image_variables_start)) / sizeof(u64));
    copy_words(words.data(), image_variables_start, words.size());
    return words;
}();

} // namespace

void restore_image_variables() {
    copy_words(image_variables_start, initial_variables.data(), initial_variables.size());
}

void install_payload(std::span<const u8> compressed, const payload_description& description) {
    if (compressed.size() > fake_payload_capacity)
        throw std::length_error("the payload does not fit the fake image");
    std::ranges::copy(compressed, compressed_payload);
    payload = description;
}

} // namespace korva::test
