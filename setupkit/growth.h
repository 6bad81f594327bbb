// The growth of the library's tables and blocks that grow a step at a time (the line table of
// mergefiles, the name block of CountDir). A module includes platform.h before this header.
#pragma once

// The bytes really allocated behind a table or block of cbSize bytes whose size grows cbStep
// bytes at a time: one step at first, then half as much again at each move, in whole steps.
// The size grows step by step, but the memory only moves when the size passes this room, so
// that a long table is not copied once per step where realloc copies; half again rather than
// twice keeps the spare room small in a 32-bit address space. cbSize itself where the room
// would pass what a size_t holds.
inline size_t GrowthRoom(size_t cbSize, size_t cbStep)
{
    size_t cbRoom = cbStep;

    while (cbRoom < cbSize) {
        size_t cbMore = cbRoom / 2 / cbStep * cbStep;
        if (cbMore < cbStep)
            cbMore = cbStep;
        if (cbRoom > ((size_t)-1) - cbMore)
            return cbSize;
        cbRoom += cbMore;
    }
    return cbRoom;
}
