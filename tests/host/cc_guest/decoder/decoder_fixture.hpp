// What the decoder's tests share.
#pragma once

#include "cc_guest/decoder/decoder.hpp"
#include "cc_guest/decoder/opcode_tables.hpp"
#include "tests/support/fake_machine/machine_fixture.hpp"

#include <sstream>
#include <vector>

namespace korva::test {

class decoder_test : public machine_test {
protected:
    decoder_test() { decoder_tables_init(); }
};

// The bytes of a text such as "0f a2", with nothing allocated behind them: the sanitiser sees a read past their end.
inline std::vector<u8> machine_code(const char* text) {
    std::vector<u8> code;
    std::istringstream numbers(text);
    for (unsigned byte = 0; numbers >> std::hex >> byte;)
        code.push_back(byte);
    code.shrink_to_fit();
    return code;
}

} // namespace korva::test
