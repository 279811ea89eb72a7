// What a thread must finish before it blocks: every wait of this layer
// (sockets, conditions, pauses, a child's output) calls BeforeWait first
// (a socket's look without a time-out does not block, and does not call it).
// The process frame hands it the write of the thread's buffered trace lines.
#pragma once

using BeforeWaitCall = void (*)();

// The call every wait makes first; null for none. Set once, before or while
// threads run.
void SetBeforeWait(BeforeWaitCall call);
void BeforeWait();
