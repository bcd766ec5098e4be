/*
 * Turns a call of an unimplemented member into a trace event, through a per-thread trace pointer
 * that must be set beforehand.
 */
#include "UnexpectedCall.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {
thread_local Trace* gUnexpectedCallTrace = nullptr;
}  // namespace

void SetUnexpectedCallTrace(Trace* trace) {
  gUnexpectedCallTrace = trace;
}

Trace* UnexpectedCallTrace() {
  return gUnexpectedCallTrace;
}

void RecordUnexpectedCall(const char* member) {
  Trace* trace = gUnexpectedCallTrace;
  if (trace == nullptr) {
    std::fprintf(stderr, "sim: unexpected call of %s with no board in scope\n", member);
    std::abort();
  }
  // Counted before the event is added, so the count does not depend on At finding it.
  trace->NoteUnexpectedCall();
  Event event;
  event.op = Op::UnexpectedCall;
  long index = trace->Add(event);
  if (Event* e = trace->At(index)) {
    trace->SetText(e, member);
  }
}

}  // namespace sim
