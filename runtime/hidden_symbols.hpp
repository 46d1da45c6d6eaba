// Included ahead of every source file of the protected-mode image. With no symbol visible from outside, the compiler
// takes every address relative to the running instruction and never through an offset table.
#pragma once

#pragma GCC visibility push(hidden)
