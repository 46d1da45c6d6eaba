/*
 * Finds the instructions in the image that the model has to act on, and the places of its symbols.
 * decode() classifies the one instruction at the start of the given bytes, and serves for the
 * image's file as well as for the memory of a running guest. The symbols are collected once, at
 * construction, and the lookups work from them and from the section headers. Results are the ELF
 * file's own addresses, to which the caller adds the place where the image is loaded.
 */
#include "tests/support/confidential_host/image_code.hpp"

#include "tests/support/emulation/programs.hpp"

#include <Zydis/Zydis.h>
#include <algorithm>
#include <map>

namespace korva::test {
namespace {

operation operation_of(ZydisMnemonic mnemonic, u8 first_byte) {
    constexpr u8 rep_prefix = 0xf3;
    static const std::map<ZydisMnemonic, operation> operations = {
        {ZYDIS_MNEMONIC_CPUID, operation::cpuid},
        {ZYDIS_MNEMONIC_RDMSR, operation::rdmsr},
        {ZYDIS_MNEMONIC_WRMSR, operation::wrmsr},
        {ZYDIS_MNEMONIC_RDTSC, operation::rdtsc},
        {ZYDIS_MNEMONIC_IN, operation::in},
        {ZYDIS_MNEMONIC_OUT, operation::out},
        {ZYDIS_MNEMONIC_HLT, operation::hlt},
        {ZYDIS_MNEMONIC_PVALIDATE, operation::pvalidate},
        {ZYDIS_MNEMONIC_RMPADJUST, operation::rmpadjust},
        {ZYDIS_MNEMONIC_TDCALL, operation::tdcall},
    };
    // VMGEXIT is encoded as VMMCALL with a REP prefix. A VMMCALL without it counts as `other`.
    if (mnemonic == ZYDIS_MNEMONIC_VMMCALL && first_byte == rep_prefix)
        return operation::vmgexit;
    const auto found = operations.find(mnemonic);
    return found != operations.end() ? found->second : operation::other;
}

} // namespace

instruction decode(std::span<const u8> code) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisDecodedInstruction decoded;
    // Callers also try bytes in the middle of instructions, so a failure to decode is an ordinary
    // result and not an error.
    if (ZYAN_FAILED(ZydisDecoderDecodeInstruction(&decoder, nullptr, code.data(), code.size(), &decoded)))
        return {};
    // MOV CRn, reg is 0f 22 /r, with the control register in ModRM.reg and the source in ModRM.rm.
    constexpr u8 mov_to_control_register = 0x22, cr4 = 4;
    // REX.R and REX.B supply the fourth bit of each register number: 0f 22 e0 writes CR4 from
    // register 0, and with 41 in front from register 8.
    if (decoded.opcode_map == ZYDIS_OPCODE_MAP_0F && decoded.opcode == mov_to_control_register &&
        decoded.raw.modrm.reg + 8U * decoded.raw.rex.R == cr4)
        return {.kind = operation::write_cr4,
                .length = decoded.length,
                .source_register = decoded.raw.modrm.rm + 8U * decoded.raw.rex.B};
    // IN and OUT either carry the port as an immediate byte or take it from DX, for which -1
    // stands.
    return {operation_of(decoded.mnemonic, code[0]), decoded.length, decoded.operand_width / 8U,
            decoded.raw.imm[0].size != 0 ? u8(decoded.raw.imm[0].value.u) : -1};
}

image_code::image_code() : file(read_file(built_file("images/korva/image.elf"))) {
    for (const elf::section_header& table : file.sections) {
        if (table.sh_type != elf::SHT_SYMTAB)
            continue;
        // A symbol table's sh_link is the index of the section that holds its names.
        const elf::section_header& strings = file.section(table.sh_link);
        const auto* names = reinterpret_cast<const char*>(file.range(strings.sh_offset, strings.sh_size).data());
        for (u64 i = 0; i < table.sh_size / sizeof(elf::symbol); ++i) {
            const auto symbol = file.entry<elf::symbol>(table, i);
            symbols.emplace_back(names + symbol.st_name, symbol);
        }
    }
}

// A compiled function has a size and is 64-bit code, so it is read instruction by instruction. The rest is assembly
// for either mode, and there every byte is tried: a breakpoint inside an instruction is never reached.
std::vector<u64> image_code::sensitive_offsets() const {
    // Sizes by start address, so that the scan below notices when it comes to a compiled function.
    std::map<u64, u64> sizes;
    for (const auto& [name, symbol] : symbols)
        if (symbol.st_size != 0)
            sizes[symbol.st_value] = symbol.st_size;

    std::vector<u64> offsets;
    for (const elf::section_header& section : file.sections) {
        if (!(section.sh_flags & elf::SHF_EXECINSTR))
            continue;
        const std::span<const u8> code = file.range(section.sh_offset, section.sh_size);
        for (u64 at = 0, function_end = 0; at < code.size();) {
            // A function of 0x20 bytes found at 0x40 sets the end to 0x60. Up to there the scan
            // moves by whole instructions, and after it byte by byte until the next symbol with a
            // size.
            if (const auto function = sizes.find(section.sh_addr + at); function != sizes.end())
                function_end = at + function->second;
            const instruction next = decode(code.subspan(at));
            if (next.kind != operation::other)
                offsets.push_back(section.sh_addr + at);
            at += at < function_end ? next.length : 1;
        }
    }
    return offsets;
}

const elf::symbol& image_code::symbol_named(const std::string& wanted) const {
    // In a mangled nested name each part follows its length, and E closes the list: `decode` is
    // looked for as 6decodeE. The length keeps a longer name with the same ending from matching.
    // Assembly labels match by their plain name, and the first match wins.
    const std::string mangled = std::to_string(wanted.size()) + wanted + "E";
    for (const auto& [name, symbol] : symbols)
        if (name == wanted || (name.starts_with("_ZN") && name.find(mangled) != std::string::npos))
            return symbol;
    throw std::runtime_error("the image has no symbol " + wanted);
}

u64 image_code::offset_of(const std::string& wanted) const {
    return symbol_named(wanted).st_value;
}

std::pair<u64, u64> image_code::extent_of(const std::string& wanted) const {
    const elf::symbol& found = symbol_named(wanted);
    const u64 start = found.st_value;
    if (found.st_size != 0)
        return {start, start + found.st_size};
    // A label from assembly has no size, so it reaches to the next higher symbol of its section
    // or, without one, to the section's end. At 0x100, with the next symbol at 0x140, the extent
    // is 0x100 to 0x140, the end not included. Another symbol at the same address is passed over,
    // as it would make the extent empty.
    const elf::section_header& section = file.section(found.st_shndx);
    u64 end = section.sh_addr + section.sh_size;
    for (const auto& [name, symbol] : symbols)
        if (symbol.st_shndx == found.st_shndx && symbol.st_value > start)
            end = std::min(end, symbol.st_value);
    return {start, end};
}

} // namespace korva::test
