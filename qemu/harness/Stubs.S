// The harness's assembly that every entry shares: the exception entry stubs, and the two
// small routines that need exact control of the stack (calls on a painted stack, the write
// probe).

  .text
// Exception stubs: every vector lands in ExceptionDispatch with the same frame. Vectors
// whose error code the processor does not push get a 0 in its place.
.macro EXCEPTION_STUB vector, has_error
  .globl ExceptionStub\vector
ExceptionStub\vector:
  .if \has_error == 0
  push $0
  .endif
  push $\vector
  jmp exception_common
.endm

EXCEPTION_STUB 0, 0
EXCEPTION_STUB 1, 0
EXCEPTION_STUB 2, 0
EXCEPTION_STUB 3, 0
EXCEPTION_STUB 4, 0
EXCEPTION_STUB 5, 0
EXCEPTION_STUB 6, 0
EXCEPTION_STUB 7, 0
EXCEPTION_STUB 8, 1
EXCEPTION_STUB 9, 0
EXCEPTION_STUB 10, 1
EXCEPTION_STUB 11, 1
EXCEPTION_STUB 12, 1
EXCEPTION_STUB 13, 1
EXCEPTION_STUB 14, 1
EXCEPTION_STUB 15, 0
EXCEPTION_STUB 16, 0
EXCEPTION_STUB 17, 1
EXCEPTION_STUB 18, 0
EXCEPTION_STUB 19, 0
EXCEPTION_STUB 20, 0
EXCEPTION_STUB 21, 1
EXCEPTION_STUB 22, 0
EXCEPTION_STUB 23, 0
EXCEPTION_STUB 24, 0
EXCEPTION_STUB 25, 0
EXCEPTION_STUB 26, 0
EXCEPTION_STUB 27, 0
EXCEPTION_STUB 28, 0
EXCEPTION_STUB 29, 1
EXCEPTION_STUB 30, 1
EXCEPTION_STUB 31, 0

  .section .rodata
  .align 4
  .globl kExceptionStubs
kExceptionStubs:
  .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .long ExceptionStub\vector
  .endr

  .text
exception_common:
  pusha
  push %esp
  call ExceptionDispatch
  add $4, %esp
  popa
  add $8, %esp
  iret

// UINT32 CallOnStack(void* top, const void* function, UINT32 count, const UINT32* args)
// Calls function(args[0], ..., args[count-1]) (cdecl) with ESP starting at top, so that
// everything the call touches lies below top, and returns its EAX.
  .globl CallOnStack
CallOnStack:
  push %ebp
  mov %esp, %ebp
  push %ebx
  push %esi
  push %edi
  mov 8(%ebp), %eax
  mov 12(%ebp), %edx
  mov 16(%ebp), %ecx
  mov 20(%ebp), %esi
  mov %esp, %ebx
  mov %eax, %esp
  lea (%esi,%ecx,4), %esi
3:
  test %ecx, %ecx
  jz 4f
  sub $4, %esi
  push (%esi)
  dec %ecx
  jmp 3b
4:
  call *%edx
  mov %ebx, %esp
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret

// UINT32 ProbeWrite(volatile UINT32* address)
// Writes back the word at address. Returns 0 when the write went through, 1 when it
// faulted: the page-fault handler resumes a fault at kProbeWriteInstruction at
// kProbeWriteRecovery.
  .globl ProbeWrite
  .globl kProbeWriteInstruction
  .globl kProbeWriteRecovery
ProbeWrite:
  mov 4(%esp), %ecx
  mov (%ecx), %edx
  xor %eax, %eax
kProbeWriteInstruction:
  mov %edx, (%ecx)
  ret
kProbeWriteRecovery:
  mov $1, %eax
  ret

  .section .note.GNU-stack, "", @progbits
