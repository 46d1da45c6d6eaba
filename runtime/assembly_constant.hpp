// Hands C++ constants to assembly. A folder's assembly_constants.cpp lists them inside a function; the build compiles
// it to assembly text and keeps the .equ lines as <folder>/assembly_constants.inc.
#pragma once

#define ASSEMBLY_VALUE(name, value) asm volatile(".equ " #name ", %P0" : : "n"(static_cast<long long>(value)))
#define ASSEMBLY_CONSTANT(name) ASSEMBLY_VALUE(name, name)
