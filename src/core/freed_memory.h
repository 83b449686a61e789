#pragma once

namespace vastrel {

// glibc's allocator keeps what a program frees. Every recording's threads would get
// arenas of their own, kept after the threads end, so that each restart left its
// arenas' free space resident; and the pages of a busy minute's packets would stay
// resident all day after the backlog let go of them.

// Few arenas for the whole process: its threads allocate a few times per frame, so
// they do not contend. Called first thing, before any thread starts.
void limit_allocator_arenas();

// Gives the free pages of every arena back to the system. Takes a few milliseconds
// with a large backlog, during which other threads wait to allocate: not for a thread
// with deadlines.
void give_back_freed_memory();

}  // namespace vastrel
