// The x86 opcode maps, as far as they decide how long an instruction is, in the notation of opcode_notation.hpp.
//
// From Intel's Software Developer's Manual (volume 2, appendix A), its Instruction Set Extensions reference and its APX
// and AVX512-FP16 specifications, and from AMD's Architecture Programmer's Manual (volume 3, appendix A). A line's
// comment names its instructions, or the first and the last of them.
#pragma once

#include "cc_guest/decoder/opcode_notation.hpp"

namespace korva::opcode_maps {

// clang-format off
constexpr line one_byte_opcodes[] = {
    {"00-03 08-0b 10-13 18-1b", any, modrm},                                 // ADD, OR, ADC, SBB
    {"20-23 28-2b 30-33 38-3b", any, modrm},                                 // AND, SUB, XOR, CMP
    {"04 0c 14 1c 24 2c 34 3c", any, ib},                                    // the same on AL
    {"05 0d 15 1d 25 2d 35 3d", any, iz},                                    // the same on rAX
    {"06-07 0e 16-17 1e-1f",    any, invalid_in_64},                         // PUSH, POP of a segment register
    {"27 2f 37 3f",             any, invalid_in_64},                         // DAA, DAS, AAA, AAS
    {"0f",                      any, escape_to(map_0f)},
    {"50-5f",                   any, default_64},                            // PUSH, POP
    {"60-61",                   any, invalid_in_64},                         // PUSHA, POPA
    {"63",                      any, modrm},                                 // ARPL or MOVSXD
    {"68",                      any, iz},                                    // PUSH
    {"69",                      any, modrm | iz},                            // IMUL
    {"6a",                      any, ib | default_64},                       // PUSH
    {"6b",                      any, modrm | ib},                            // IMUL
    {"6c-6f",                   any, bare},                                  // INS, OUTS
    {"70-7f",                   any, ib | no_rex2},                          // Jcc
    {"80 83",                   any, group(1) | ib},                         // ADD ... CMP
    {"81",                      any, group(1) | iz},
    {"82",                      any, group(1) | ib | invalid_in_64},
    {"84-8e",                   any, modrm},                                 // TEST, XCHG, MOV, LEA
    {"90-99 9b 9e-9f",          any, bare},                                  // XCHG, CBW, CWD, WAIT, SAHF, LAHF
    {"9a",                      any, far_pointer | invalid_in_64},           // CALL
    {"9c-9d",                   any, default_64},                            // PUSHF, POPF
    {"a0-a3",                   any, address_offset_immediate | no_rex2},    // MOV
    {"a4-a7 aa-af",             any, no_rex2},                               // MOVS, CMPS, STOS, LODS, SCAS
    {"a8",                      any, ib | no_rex2},                          // TEST
    {"a9",                      any, iz | no_rex2},
    {"b0-b7",                   any, ib},                                    // MOV
    {"b8-bf",                   any, iv},
    {"c0-c1",                   any, group(3) | ib},                         // ROL ... SAR
    {"c2",                      any, iw | default_64},                       // RET
    {"c3 cb-cc cf",             any, bare},                                  // RET, far RET, INT3, IRET
    {"c6",                      any, group(4) | ib},
    {"c7",                      any, group(5) | iz},
    {"c8",                      any, iw | second_immediate_byte},            // ENTER
    {"c9",                      any, default_64},                            // LEAVE
    {"ca",                      any, iw},                                    // far RET
    {"cd",                      any, ib},                                    // INT
    {"ce",                      any, invalid_in_64},                         // INTO
    {"d0-d3",                   any, group(3)},                              // ROL ... SAR
    {"d4",                      any, ib | invalid_in_64},                    // AAM
    {"d6-d7",                   any, bare},                                  // SALC, XLAT
    {"d8-df",                   any, modrm},                                 // x87
    {"e0-e3 eb",                any, ib | default_64 | no_rex2},             // LOOPcc, JrCXZ, JMP
    {"e4-e7",                   any, ib | no_rex2},                          // IN, OUT
    {"e8-e9",                   any, iz | default_64 | no_rex2},             // CALL, JMP
    {"ea",                      any, far_pointer | invalid_in_64 | no_rex2}, // JMP
    {"ec-ef",                   any, no_rex2},                               // IN, OUT
    {"f1 f4-f5 f8-fd",          any, bare},                                  // INT1, HLT, CMC, CLC ... STD
    {"f6",                      any, group(6)},
    {"f7",                      any, group(7)},
    {"fe",                      any, group(8)},
    {"ff",                      any, group(9)},

    {"26",    any, prefix(prefix_type::segment_es)},
    {"2e",    any, prefix(prefix_type::segment_cs)},
    {"36",    any, prefix(prefix_type::segment_ss)},
    {"3e",    any, prefix(prefix_type::segment_ds)},
    {"64",    any, prefix(prefix_type::segment_fs)},
    {"65",    any, prefix(prefix_type::segment_gs)},
    {"66",    any, prefix(prefix_type::operand_size)},
    {"67",    any, prefix(prefix_type::address_size)},
    {"f0",    any, prefix(prefix_type::lock)},
    {"f2",    any, prefix(prefix_type::repne)},
    {"f3",    any, prefix(prefix_type::rep)},

    // Prefixes or instructions, by the mode and by the byte that follows.
    {"40-4f", any, prefix(prefix_type::rex)},                         // INC, DEC
    {"62",    any, prefix(prefix_type::evex) | modrm},                // BOUND
    {"8f",    any, prefix(prefix_type::xop) | group(2) | default_64}, // POP
    {"c4",    any, prefix(prefix_type::vex3) | modrm},                // LES
    {"c5",    any, prefix(prefix_type::vex2) | modrm},                // LDS
    {"d5",    any, prefix(prefix_type::rex2) | ib},                   // AAD
};

constexpr line opcodes_0f[] = {
    {"00",                any,             group(10)},
    {"01",                any,             group(11)},
    {"02-03",             any,             modrm},                     // LAR, LSL
    {"05-09 0b 0e",       any,             bare},                      // SYSCALL ... WBINVD, UD2, FEMMS
    {"0d",                any,             group(12)},                 // PREFETCH, PREFETCHW
    {"0f",                any,             modrm | ib},                // 3DNow!, whose last byte is the operation
    {"10-12",             all_four,        modrm | or_vex},            // MOVUPS ... MOVDDUP
    {"13-17",             np | p66,        modrm | or_vex},            // MOVLPS ... MOVHPD
    {"16",                pf3,             modrm | or_vex},            // MOVSHDUP
    {"18",                any,             group(13)},
    {"19 1d 1f",          any,             modrm},                     // NOP
    {"1a-1b",             all_four,        modrm},                     // BNDLDX ... BNDCN
    {"1c",                any,             group(14)},
    {"1e",                any,             group(15)},
    {"20-23",             any,             modrm},                     // MOV of a control or debug register
    {"28-29 2b 2e-2f",    np | p66,        modrm | or_vex},            // MOVAPS, MOVNTPS, UCOMISS, COMISS
    {"2a 2c-2d",          np | p66,        modrm},                     // CVTPI2PS ... CVTPD2PI
    {"2a 2c-2d",          pf3 | pf2,       modrm | or_vex},            // CVTSI2SS ... CVTSD2SI
    {"2b",                pf3 | pf2,       modrm},                     // MOVNTSS, MOVNTSD
    {"30-35 37",          any,             no_rex2},                   // WRMSR, RDTSC ... SYSEXIT, GETSEC
    {"38",                any,             escape_to(map_0f38)},
    {"3a",                any,             escape_to(map_0f3a)},
    {"40-4f",             any,             modrm},                     // CMOVcc
    {"41-42 44-47 4a-4b", np | p66,        modrm | or_vex},            // and with VEX: KAND ... KUNPCK
    {"50 54-57",          np | p66,        modrm | or_vex},            // MOVMSKPS, ANDPS ... XORPD
    {"51 58-5a 5c-5f",    all_four,        modrm | or_vex},            // SQRTPS, ADDPS ... MAXSD
    {"52-53",             np | pf3,        modrm | or_vex},            // RSQRTPS, RCPPS
    {"5b",                np | p66 | pf3,  modrm | or_vex},            // CVTDQ2PS ... CVTTPS2DQ
    {"60-6b 6e-6f",       np,              modrm},                     // MMX: PUNPCKLBW ... MOVQ
    {"60-6f",             p66,             modrm | or_vex},            // PUNPCKLBW ... MOVDQA
    {"6f 7e-7f",          pf3,             modrm | or_vex},            // MOVDQU, MOVQ
    {"6f 7f",             pf2,             modrm | evex},              // VMOVDQU8
    {"70",                np,              modrm | ib},                // MMX: PSHUFW
    {"70",                p66 | pf3 | pf2, modrm | ib | or_vex},       // PSHUFD, PSHUFHW, PSHUFLW
    {"71",                any,             group(16)},
    {"72",                any,             group(17)},
    {"73",                any,             group(18)},
    {"74-76 7e-7f",       np,              modrm},                     // MMX: PCMPEQB ... MOVQ
    {"74-76 7e-7f",       p66,             modrm | or_vex},            // PCMPEQB ... MOVDQA
    {"77",                any,             or_vex},                    // EMMS, VZEROUPPER
    {"78-79",             np,              modrm | or_vex},            // VMREAD, VMWRITE, VCVT(T)PS2UDQ
    {"78-7b",             p66 | pf3 | pf2, modrm | evex},              // VCVTTPS2UQQ ... VCVTUSI2SD
    {"79",                p66 | pf2,       modrm | or_vex},            // and without EVEX: EXTRQ, INSERTQ
    {"7c-7d",             p66 | pf2,       modrm | or_vex},            // HADDPD ... HSUBPS
    {"80-8f",             any,             iz | default_64 | no_rex2}, // Jcc
    {"90-9f",             any,             modrm},                     // SETcc
    {"90-93 98-99",       np | p66,        modrm | or_vex},            // and with VEX: KMOV, KORTEST, KTEST
    {"92-93",             pf2,             modrm | or_vex},
    {"a0-a1 a8-a9",       any,             default_64},                // PUSH, POP of FS and GS
    {"a2 aa",             any,             bare},                      // CPUID, RSM
    {"a3 a5 ab ad af",    any,             modrm},                     // BT, SHLD, BTS, SHRD, IMUL
    {"a4 ac",             any,             modrm | ib},                // SHLD, SHRD
    {"a6",                any,             group(19)},                 // PadLock: MONTMUL, XSHA
    {"a7",                any,             group(20)},                 // PadLock: XSTORE, XCRYPT
    {"ae",                any,             group(21)},
    {"b0-b7 bb-c1",       any,             modrm},                     // CMPXCHG ... MOVZX, BTC ... XADD
    {"b8 bc-bd",          pf3,             modrm},                     // POPCNT, TZCNT, LZCNT
    {"b9",                any,             group(22)},                 // UD1
    {"ba",                any,             group(23) | ib},            // BT ... BTC
    {"c2",                all_four,        modrm | ib | or_vex},       // CMPPS ... CMPSD
    {"c3",                any,             modrm},                     // MOVNTI
    {"c4-c5",             np,              modrm | ib},                // MMX: PINSRW, PEXTRW
    {"c4-c5",             p66,             modrm | ib | or_vex},       // PINSRW, PEXTRW
    {"c6",                np | p66,        modrm | ib | or_vex},       // SHUFPS, SHUFPD
    {"c7",                any,             group(24)},
    {"c8-cf",             any,             bare},                      // BSWAP
    {"d1-d5 d7-e5",       np,              modrm},                     // MMX: PSRLW ... PMULHW
    {"e7-ef f1-fe",       np,              modrm},                     // MMX: MOVNTQ ... PADDD
    {"d0-ef f1-fe",       p66,             modrm | or_vex},            // ADDSUBPD ... PADDD
    {"d0 e6 f0",          pf2,             modrm | or_vex},            // ADDSUBPS, CVTPD2DQ, LDDQU
    {"d6",                pf3 | pf2,       modrm},                     // MOVQ2DQ, MOVDQ2Q
    {"e6",                pf3,             modrm | or_vex},            // CVTDQ2PD
    {"ff",                any,             modrm},                     // UD0
};

constexpr line opcodes_0f38[] = {
    {"00-0b 1c-1e",       np,              modrm},            // MMX: PSHUFB ... PMULHRSW, PABS
    {"00-0b 1c-1e",       p66,             modrm | or_vex},   // PSHUFB ... PMULHRSW, PABS
    {"0c-0f 13 16 18-1a", p66,             modrm | vex},      // VPERMILPS ... VBROADCASTF128
    {"10 14-15 17",       p66,             modrm | or_vex},   // PBLENDVB, BLENDVPS, BLENDVPD, PTEST
    {"11-12 1b 1f 26-27", p66,             modrm | evex},     // VPSRAVW ... VPTESTMD
    {"10-15 20-2a",       pf3,             modrm | evex},     // VPMOVUSWB ... VPBROADCASTMB2Q
    {"20-25 28-2b",       p66,             modrm | or_vex},   // PMOVSX, PMULDQ ... PACKUSDW
    {"2c-2f 36 45-47",    p66,             modrm | vex},      // VMASKMOV, VPERMD, VPSRLVD ... VPSLLVD
    {"30-35 37-41",       p66,             modrm | or_vex},   // PMOVZX, PCMPGTQ ... PHMINPOSUW
    {"30-35 38-3a",       pf3,             modrm | evex},     // VPMOVWB ... VPBROADCASTMW2D
    {"42-44 4c-4f",       p66,             modrm | evex},     // VGETEXPPS ... VRSQRT14SS
    {"49",                np | p66 | pf2,  modrm | vex},      // LDTILECFG, STTILECFG, TILEZERO
    {"4b",                p66 | pf3 | pf2, modrm | vex},      // TILELOADD, TILESTORED
    {"50-51 5e",          all_four,        modrm | vex},      // VPDPBUUD ... VPDPBSSDS, TDPBUUD ... TDPBSSD
    {"52-53 58-5a 78-79", p66,             modrm | vex},      // VPDPWSSD, VPBROADCAST
    {"52",                pf3,             modrm | evex},     // VDPBF16PS
    {"52-53 68 72",       pf2,             modrm | evex},     // VP4DPWSSD, VP2INTERSECT, VCVTNE2PS2BF16
    {"54-55 5b 62-66",    p66,             modrm | evex},     // VPOPCNTB ... VPBLENDMB
    {"5c",                pf3 | pf2,       modrm | vex},      // TDPBF16PS, TDPFP16PS
    {"6c",                np | p66,        modrm | vex},      // TCMMRLFP16PS, TCMMIMFP16PS
    {"70-73 75-77 7a-7f", p66,             modrm | evex},     // VPSHLDVW ... VPERMT2PS
    {"72",                pf3,             modrm | vex},      // VCVTNEPS2BF16
    {"80-82",             p66,             modrm},            // INVEPT, INVVPID, INVPCID
    {"83 88-8b 8d 8f",    p66,             modrm | evex},     // VPMULTISHIFTQB ... VPSHUFBITQMB
    {"8c 8e 90-93",       p66,             modrm | vex},      // VPMASKMOV, gathers
    {"96-9f a6-af b4-bf", p66,             modrm | vex},      // fused multiply-adds, VPMADD52
    {"9a-9b aa-ab",       pf2,             modrm | evex},     // V4FMADDPS ... V4FNMADDSS
    {"a0-a3 c4 c8 ca-cd", p66,             modrm | evex},     // scatters, VPCONFLICT, VEXP2PS ... VRSQRT28SS
    {"b0",                all_four,        modrm | vex},      // VCVTNEOPH2PS ... VCVTNEOBF162PS
    {"b1",                p66 | pf3,       modrm | vex},      // VBCSTNESH2PS, VBCSTNEBF162PS
    {"c6",                any,             group(25) | evex},
    {"c7",                any,             group(26) | evex},
    {"c8-cd",             np,              modrm},            // SHA1NEXTE ... SHA256MSG2
    {"cb-cd",             pf2,             modrm | vex},      // VSHA512RNDS2 ... VSHA512MSG2
    {"cf db-df",          p66,             modrm | or_vex},   // GF2P8MULB, AESIMC ... AESDECLAST
    {"d2-d3",             np | p66 | pf3,  modrm | vex},      // VPDPWUUD ... VPDPWSUDS
    {"d8 dc-df fa-fb",    pf3,             modrm},            // Key Locker
    {"da",                all_four,        modrm | vex},      // VSM3MSG1 ... VSM4RNDS4
    {"e0-ef",             p66,             modrm | vex},      // CMPccXADD
    {"f0-f1",             np | p66 | pf2,  modrm},            // MOVBE, CRC32
    {"f2",                np,              modrm | vex},      // ANDN
    {"f3",                any,             group(27) | vex},
    {"f5",                np | pf3 | pf2,  modrm | vex},      // BZHI, PEXT, PDEP
    {"f5",                p66,             modrm},            // WRUSS
    {"f6",                np | p66 | pf3,  modrm},            // WRSS, ADCX, ADOX
    {"f6",                pf2,             modrm | vex},      // MULX
    {"f7",                all_four,        modrm | vex},      // BEXTR, SHLX, SARX, SHRX
    {"f8",                p66 | pf3 | pf2, modrm},            // MOVDIR64B, ENQCMDS, ENQCMD
    {"f9",                np,              modrm},            // MOVDIRI
    {"fc",                all_four,        modrm},            // AADD, AAND, AXOR, AOR
};

constexpr line opcodes_0f3a[] = {
    {"00-02 04-06 18-19 1d",    p66,      modrm | ib | vex},    // VPERMQ ... VCVTPS2PH
    {"03 1a-1b 1e-1f 23 25-27", p66,      modrm | ib | evex},   // VALIGND ... VGETMANTSS
    {"08-0f 14-17 20-22",       p66,      modrm | ib | or_vex}, // ROUNDPS ... PALIGNR, PEXTRB ... PINSRD
    {"08 0a 26-27 56-57 66-67", np,       modrm | ib | evex},   // VRNDSCALEPH ... VFPCLASSSH
    {"0f cc",                   np,       modrm | ib},          // MMX: PALIGNR; SHA1RNDS4
    {"30-33 38-39 46 48-4c",    p66,      modrm | ib | vex},    // KSHIFTR ... VPBLENDVB
    {"3a-3b 3e-3f 43",          p66,      modrm | ib | evex},   // VINSERTI32X8 ... VSHUFI32X4
    {"40-42 44 60-63",          p66,      modrm | ib | or_vex}, // DPPS ... PCLMULQDQ, PCMPESTRM ... PCMPISTRI
    {"50-51 54-57 66-67 70-73", p66,      modrm | ib | evex},   // VRANGEPS ... VPSHRDD
    {"5c-5f 68-6f 78-7f",       p66,      modrm | ib | vex},    // FMA4, whose last byte names a register
    {"c2",                      np | pf3, modrm | ib | evex},   // VCMPPH, VCMPSH
    {"ce-cf df",                p66,      modrm | ib | or_vex}, // GF2P8AFFINEQB, AESKEYGENASSIST
    {"de",                      p66,      modrm | ib | vex},    // VSM3RNDS2
    {"f0",                      pf3,      modrm | ib},          // HRESET
    {"f0",                      pf2,      modrm | ib | vex},    // RORX
};

// The integer instructions that APX promotes to EVEX.
constexpr line evex_map_4[] = {
    {"00 02 08 0a 10 12 18 1a", np,              modrm | evex},               // ADD, OR, ADC, SBB of bytes
    {"20 22 28 2a 30 32 38 3a", np,              modrm | evex},               // AND, SUB, XOR, CCMP of bytes
    {"01 03 09 0b 11 13 19 1b", np | p66,        modrm | sized_evex},         // ADD, OR, ADC, SBB
    {"21 23 29 2b 31 33 39 3b", np | p66,        modrm | sized_evex},         // AND, SUB, XOR, CCMP
    {"24 2c 6b",                np | p66,        modrm | ib | sized_evex},    // SHLD, SHRD, IMUL
    {"40-4f 60-61",             np | p66,        modrm | sized_evex},         // CMOVcc, CFCMOVcc, MOVBE
    {"40-4f",                   pf2,             modrm | evex},               // SETcc
    {"65",                      p66,             modrm | evex},               // WRUSS
    {"66",                      np | p66 | pf3,  modrm | evex},               // WRSS, ADCX, ADOX
    {"69",                      np | p66,        modrm | iz | sized_evex},    // IMUL
    {"80",                      any,             group(1) | ib | evex},
    {"81",                      any,             group(1) | iz | sized_evex},
    {"83",                      any,             group(1) | ib | sized_evex},
    {"84 8f f0 f9",             np,              modrm | evex},               // CTEST of bytes, POP2, CRC32, MOVDIRI
    {"85 88 a5 ad af",          np | p66,        modrm | sized_evex},         // CTEST, POPCNT, SHLD, SHRD, IMUL
    {"c0",                      any,             group(3) | ib | evex},
    {"c1",                      any,             group(3) | ib | sized_evex},
    {"d0 d2",                   any,             group(3) | evex},
    {"d1 d3",                   any,             group(3) | sized_evex},
    {"f0-f2",                   pf3,             modrm | evex},               // INVEPT, INVVPID, INVPCID
    {"f1 f4-f5",                np | p66,        modrm | sized_evex},         // CRC32, TZCNT, LZCNT
    {"f6",                      any,             group(6) | evex},
    {"f7",                      any,             group(7) | sized_evex},
    {"f8",                      p66 | pf3 | pf2, modrm | evex},               // MOVDIR64B, ENQCMDS, ENQCMD
    {"fc",                      all_four,        modrm | evex},               // AADD, AAND, AXOR, AOR
    {"fe",                      any,             group(8) | evex},
    {"ff",                      any,             group(9) | sized_evex},
};

// Maps 5 and 6 hold the half-precision instructions.
constexpr line evex_map_5[] = {
    {"10-11 2a 2c-2d", pf3,            modrm | evex}, // VMOVSH, VCVTSI2SH, VCVT(T)SH2SI
    {"1d 7c",          np | p66,       modrm | evex}, // VCVTSS2SH, VCVTPS2PHX, VCVTTPH2UW, VCVTTPH2W
    {"2e-2f",          np,             modrm | evex}, // VUCOMISH, VCOMISH
    {"51 58-59 5c-5f", np | pf3,       modrm | evex}, // VSQRTPH, VADDPH ... VMAXSH
    {"5a 7d",          all_four,       modrm | evex}, // VCVTPH2PD ... VCVTSD2SH, VCVTPH2UW ... VCVTUW2PH
    {"5b 78-79",       np | p66 | pf3, modrm | evex}, // VCVTDQ2PH ... VCVTSH2USI
    {"6e 7e",          p66,            modrm | evex}, // VMOVW
    {"7a",             p66 | pf2,      modrm | evex}, // VCVTTPH2QQ, VCVTUDQ2PH
    {"7b",             p66 | pf3,      modrm | evex}, // VCVTPH2QQ, VCVTUSI2SH
};

constexpr line evex_map_6[] = {
    {"13",                np | p66,  modrm | evex}, // VCVTSH2SS, VCVTPH2PSX
    {"2c-2d 42-43 4c-4f", p66,       modrm | evex}, // VSCALEFPH ... VRSQRTSH
    {"56-57 d6-d7",       pf3 | pf2, modrm | evex}, // VFMADDCPH ... VFCMULCSH
    {"96-9f a6-af b6-bf", p66,       modrm | evex}, // fused multiply-adds
};

constexpr line vex_map_7[] = {
    {"f6 f8", pf3 | pf2, modrm | id | vex_allowed}, // WRMSRNS, RDMSR, UWRMSR, URDMSR
};

constexpr line xop_map_8[] = {
    {"85-87 8e-8f 95-97 9e-9f", any, modrm | ib | xop}, // VPMACSSWW ... VPMACSDQH
    {"a2-a3 a6 b6",             any, modrm | ib | xop}, // VPCMOV, VPPERM, VPMADCSSWD, VPMADCSWD
    {"c0-c3 cc-cf ec-ef",       any, modrm | ib | xop}, // VPROT, VPCOM, VPCOMU
};

constexpr line xop_map_9[] = {
    {"01",                   any, group(28) | xop},
    {"02",                   any, group(29) | xop},
    {"12",                   any, group(30) | xop},
    {"80-83 90-9b",          any, modrm | xop},     // VFRCZ, VPROT, VPSHL, VPSHA
    {"c1-c3 c6-c7 cb",       any, modrm | xop},     // VPHADD
    {"d1-d3 d6-d7 db e1-e3", any, modrm | xop},     // VPHADDU, VPHSUB
};

constexpr line xop_map_10[] = {
    {"10", any, modrm | id | xop}, // BEXTR
    {"12", any, group(31) | xop},
};

constexpr numbered_map maps[] = {
    {map_one_byte, one_byte_opcodes}, {map_0f, opcodes_0f}, {map_0f38, opcodes_0f38}, {map_0f3a, opcodes_0f3a},
    {4, evex_map_4}, {5, evex_map_5}, {6, evex_map_6}, {7, vex_map_7},
    {8, xop_map_8}, {9, xop_map_9}, {10, xop_map_10},
};

// The groups are numbered in the order of the maps above, not as the manuals number them. A group is left out when its
// opcode's word already says all about every member.
constexpr group_line groups[] = {
    {4,  {"0",       any,       modrm | ib}},          // MOV
    {4,  {"7",       any,       ib}},                  // XABORT
    {5,  {"0",       any,       modrm | iz}},          // MOV
    {5,  {"7",       any,       iz}},                  // XBEGIN
    {6,  {"0-1",     any,       modrm | ib}},          // TEST
    {6,  {"2-7",     any,       modrm}},               // NOT ... IDIV
    {7,  {"0-1",     any,       modrm | iz}},          // TEST
    {7,  {"2-7",     any,       modrm}},               // NOT ... IDIV
    {8,  {"0-1",     any,       modrm}},               // INC, DEC
    {9,  {"0-1 3 5", any,       modrm}},               // INC, DEC, far CALL, far JMP
    {9,  {"2 4 6",   any,       modrm | default_64}},  // CALL, JMP, PUSH
    {10, {"0-5",     any,       modrm}},               // SLDT ... VERW
    {10, {"6",       pf2,       modrm}},               // LKGS
    {11, {"0-4 6-7", any,       modrm}},               // SGDT ... INVLPG, and system instructions with mod 3
    {11, {"5",       np | pf3,  modrm}},               // SERIALIZE, RDPKRU, WRPKRU, RSTORSSP
    {13, {"0-7",     any,       modrm}},               // PREFETCH, NOP
    {14, {"0-7",     any,       modrm}},               // CLDEMOTE, NOP
    {15, {"0 2-6",   any,       modrm}},               // NOP
    {15, {"1 7",     np | pf3,  modrm}},               // NOP, RDSSP, ENDBR
    {16, {"2 4 6",   np,        modrm | ib}},          // PSRLW, PSRAW, PSLLW
    {16, {"2 4 6",   p66,       modrm | ib | or_vex}},
    {17, {"0-1",     p66,       modrm | ib | evex}},   // VPRORD, VPROLD
    {17, {"2 4 6",   np,        modrm | ib}},          // PSRLD, PSRAD, PSLLD
    {17, {"2 4 6",   p66,       modrm | ib | or_vex}},
    {18, {"2 6",     np,        modrm | ib}},          // PSRLQ, PSLLQ
    {18, {"2-3 6-7", p66,       modrm | ib | or_vex}}, // and PSRLDQ, PSLLDQ
    {21, {"0-7",     np,        modrm}},               // FXSAVE ... CLFLUSH, the fences
    {21, {"2-3",     np,        modrm | or_vex}},      // LDMXCSR, STMXCSR
    {21, {"6-7",     p66,       modrm}},               // CLWB, TPAUSE, CLFLUSHOPT
    {21, {"0-6",     pf3,       modrm}},               // RDFSBASE ... UMONITOR
    {21, {"6",       pf2,       modrm}},               // UMWAIT
    {24, {"1 3-7",   np,        modrm}},               // CMPXCHG8B, XRSTORS ... RDSEED
    {24, {"6-7",     p66 | pf3, modrm}},               // VMCLEAR, VMXON, RDPID, and RDRAND, RDSEED of a word
    {25, {"1-2 5-6", p66,       modrm | evex}},        // VGATHERPF0DPS ... VSCATTERPF1DPS
    {26, {"1-2 5-6", p66,       modrm | evex}},        // VGATHERPF0QPS ... VSCATTERPF1QPS
    {27, {"1-3",     any,       modrm | vex}},         // BLSR, BLSMSK, BLSI
    {28, {"1-7",     any,       modrm | xop}},         // BLCFILL ... T1MSKC
    {29, {"1 6",     any,       modrm | xop}},         // BLCMSK, BLCI
    {30, {"0-1",     any,       modrm | xop}},         // LLWPCB, SLWPCB
    {31, {"0-1",     any,       modrm | id | xop}},    // LWPINS, LWPVAL
};
// clang-format on

} // namespace korva::opcode_maps
